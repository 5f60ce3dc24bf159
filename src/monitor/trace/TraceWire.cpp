/*
 * Serialises the message trace for the link in two forms. A session's facts become a byte record
 * through the anonymous Writer and are read back through Reader, where a read that lacks bytes
 * fails instead of running past the end. The decoder refuses unknown families, outcomes and flag
 * bits, oversized counts and any leftover bytes. A query is written to and read from the fixed
 * fields of a LinkBuffer, with presence flags for its optional bounds, and a session's lines
 * travel on their own as CR LF text cut at whole lines.
 */
#include "monitor/trace/TraceWire.h"

#include <cstring>

namespace kestrova::monitor {

namespace {

// Appends little-endian integers and length-prefixed texts to a growing string, and none of its
// writes can fail.
class Writer {
public:
    void U8(uint8_t v) { bytes_.push_back(static_cast<char>(v)); }
    // The least significant byte goes first, so 0x01020304 becomes the bytes 04 03 02 01.
    void U32(uint32_t v) {
        for (int i = 0; i < 4; ++i)
            U8(static_cast<uint8_t>(v >> (8 * i)));
    }
    void U64(uint64_t v) {
        for (int i = 0; i < 8; ++i)
            U8(static_cast<uint8_t>(v >> (8 * i)));
    }
    void Text(std::string_view text) {
        U32(static_cast<uint32_t>(text.size()));
        bytes_.append(text);
    }
    // A reply is its code as four bytes and then its text with a four-byte length, so it takes
    // twelve bytes at the least.
    void Reply(const TraceReply& reply) {
        U32(static_cast<uint32_t>(reply.code));
        Text(reply.text);
    }
    std::string& Bytes() { return bytes_; }

private:
    std::string bytes_;
};

// Consumes a view from the front. An integer read returns false without consuming anything when
// too few bytes remain.
class Reader {
public:
    explicit Reader(std::string_view bytes) : bytes_(bytes) {}
    bool U8(uint8_t& v) {
        if (bytes_.empty())
            return false;
        v = static_cast<uint8_t>(bytes_.front());
        bytes_.remove_prefix(1);
        return true;
    }
    bool U32(uint32_t& v) {
        if (bytes_.size() < 4)
            return false;
        v = 0;
        // The value is built from the last byte down, so byte 0 ends up as the lowest eight bits,
        // which matches Writer::U32.
        for (int i = 3; i >= 0; --i)
            v = (v << 8) | static_cast<uint8_t>(bytes_[static_cast<std::size_t>(i)]);
        bytes_.remove_prefix(4);
        return true;
    }
    bool U64(uint64_t& v) {
        if (bytes_.size() < 8)
            return false;
        v = 0;
        for (int i = 7; i >= 0; --i)
            v = (v << 8) | static_cast<uint8_t>(bytes_[static_cast<std::size_t>(i)]);
        bytes_.remove_prefix(8);
        return true;
    }
    bool Text(std::string& text) {
        uint32_t size = 0;
        // The length is checked against what remains before anything is copied, so a huge length
        // in a short record fails here.
        if (!U32(size) || size > bytes_.size())
            return false;
        text.assign(bytes_.substr(0, size));
        bytes_.remove_prefix(size);
        return true;
    }
    bool Reply(TraceReply& reply) {
        uint32_t code = 0;
        // Codes above 999 are refused, and because the code is read as unsigned, no negative code
        // can come back.
        if (!U32(code) || code > 999)
            return false;
        reply.code = static_cast<int>(code);
        return Text(reply.text);
    }
    std::size_t Remaining() const { return bytes_.size(); }

private:
    std::string_view bytes_;
};

// These are the bits of the session's flags byte, and the six together make 63, the largest value
// the decoder accepts.
enum : uint8_t {
    Ended = 1,
    Cut = 2,
    Open = 4,
    Joined = 8,
    LoggedIn = 16,
    Incomplete = 32,
};

} // namespace

std::string EncodeTraceSession(const TraceSession& s) {
    Writer w;
    // The field order here must match DecodeTraceSession read for read. Start and end go as their
    // 64-bit two's complement, so negative times survive the round trip.
    w.U8(static_cast<uint8_t>(s.family));
    w.U8(static_cast<uint8_t>((s.ended ? Ended : 0) | (s.cut ? Cut : 0) | (s.open ? Open : 0) |
                              (s.joined ? Joined : 0) | (s.loggedIn ? LoggedIn : 0) |
                              (s.incompleteLast ? Incomplete : 0)));
    w.U8(static_cast<uint8_t>(s.outcome));
    w.U32(s.identifier);
    w.U64(static_cast<uint64_t>(s.start));
    w.U64(static_cast<uint64_t>(s.end));
    w.U32(s.unparsed);
    w.U32(s.cutLines);
    w.U32(s.retrieved);
    // The six texts go in this fixed order, and the decoder's list repeats it.
    for (const std::string* text : {&s.day, &s.ip, &s.protocol, &s.direction, &s.startClock,
                                    &s.login})
        w.Text(*text);
    w.Reply(s.greeting);
    w.Reply(s.loginReply);
    w.Reply(s.finalReply);
    w.U32(static_cast<uint32_t>(s.messages.size()));
    for (const auto& m : s.messages) {
        w.Text(m.sender);
        w.Reply(m.senderReply);
        w.U64(m.size);
        w.Reply(m.dataReply);
        w.U8(m.accepted ? 1 : 0);
        w.U32(static_cast<uint32_t>(m.recipients.size()));
        for (const auto& r : m.recipients) {
            w.Text(r.address);
            w.Reply(r.reply);
        }
    }
    return std::move(w.Bytes());
}

bool DecodeTraceSession(std::string_view bytes, TraceSession& s) {
    Reader r(bytes);
    // The session is reset first, so nothing from an earlier session remains; after a failure, the
    // fields read before it stay set.
    s = TraceSession();
    uint8_t family = 0, flags = 0, outcome = 0;
    uint64_t start = 0, end = 0;
    // Only 's' and 'p' are accepted as families, and outcome bytes above Dropped's value and flags
    // above 63 are refused.
    if (!r.U8(family) || (family != 's' && family != 'p') || !r.U8(flags) || flags > 63 ||
        !r.U8(outcome) ||
        outcome > static_cast<uint8_t>(TraceOutcome::Dropped) || !r.U32(s.identifier) ||
        !r.U64(start) || !r.U64(end) || !r.U32(s.unparsed) || !r.U32(s.cutLines) ||
        !r.U32(s.retrieved))
        return false;
    s.family = static_cast<char>(family);
    s.ended = flags & Ended;
    s.cut = flags & Cut;
    s.open = flags & Open;
    s.joined = flags & Joined;
    s.loggedIn = flags & LoggedIn;
    s.incompleteLast = flags & Incomplete;
    s.outcome = static_cast<TraceOutcome>(outcome);
    s.start = static_cast<int64_t>(start);
    s.end = static_cast<int64_t>(end);
    for (std::string* text : {&s.day, &s.ip, &s.protocol, &s.direction, &s.startClock, &s.login})
        if (!r.Text(*text))
            return false;
    if (!r.Reply(s.greeting) || !r.Reply(s.loginReply) || !r.Reply(s.finalReply))
        return false;
    uint32_t messages = 0;
    // Each message takes at least 33 bytes, each recipient 8: a count
    // beyond what remains is a lie, refused before anything is reserved.
    if (!r.U32(messages) || messages > r.Remaining() / 33)
        return false;
    for (uint32_t i = 0; i < messages; ++i) {
        TraceMessage m;
        uint8_t accepted = 0;
        uint32_t recipients = 0;
        // A recipient takes at least 12 bytes: four for the address length and eight for its
        // reply's code and text length. The count is checked against what remains after this
        // message's fixed fields.
        if (!r.Text(m.sender) || !r.Reply(m.senderReply) || !r.U64(m.size) ||
            !r.Reply(m.dataReply) || !r.U8(accepted) || accepted > 1 || !r.U32(recipients) ||
            recipients > r.Remaining() / 12)
            return false;
        m.accepted = accepted == 1;
        for (uint32_t k = 0; k < recipients; ++k) {
            TraceRecipient recipient;
            if (!r.Text(recipient.address) || !r.Reply(recipient.reply))
                return false;
            m.recipients.push_back(std::move(recipient));
        }
        s.messages.push_back(std::move(m));
    }
    // Any bytes left after the last message make the whole record invalid.
    return r.Remaining() == 0;
}

bool EncodeTraceQuery(const TraceQuery& q, std::size_t pageSize, remote::LinkBuffer& request) {
    namespace L = remote::layout::TraceSearch;
    // The lengths are checked before the request is rebuilt, so when this returns false, `request`
    // is left as it was.
    if (q.from.size() > remote::kTextCapacity || q.to.size() > remote::kTextCapacity ||
        q.text.size() > remote::kTextCapacity || q.ip.size() > L::IpCapacity)
        return false;
    request = remote::LinkBuffer::Request(remote::LinkCommand::TraceSearch);
    uint8_t flags = 0;
    // Splits a 64-bit value into two 32-bit fields, the low half at `at` and the high half at `at
    // + 4`; for example, -1 writes 0xFFFFFFFF to both.
    auto set64 = [&](std::size_t at, int64_t value) {
        const auto v = static_cast<uint64_t>(value);
        request.SetI32(at, static_cast<int32_t>(static_cast<uint32_t>(v)));
        request.SetI32(at + 4, static_cast<int32_t>(static_cast<uint32_t>(v >> 32)));
    };
    if (q.since) {
        flags |= L::SinceFlag;
        set64(L::Since, *q.since);
    }
    if (q.until) {
        flags |= L::UntilFlag;
        set64(L::Until, *q.until);
    }
    if (q.outcome) {
        flags |= L::OutcomeFlag;
        request.SetU8(L::Outcome, static_cast<uint8_t>(*q.outcome));
    }
    request.SetU8(L::Flags, flags);
    // The families string is reduced to two bits, and characters other than 's' and 'p' are
    // dropped.
    request.SetU8(L::Families,
                  static_cast<uint8_t>(
                      (q.families.find('s') != std::string::npos ? L::SmtpFamily : 0) |
                      (q.families.find('p') != std::string::npos ? L::MailboxFamily : 0)));
    // The page size is capped at 1 << 20, which is 1,048,576, so it always fits the signed 32-bit
    // field.
    request.SetI32(L::PageSize, static_cast<int32_t>(std::min<std::size_t>(pageSize, 1u << 20)));
    request.SetText(L::From, q.from);
    request.SetText(L::To, q.to);
    request.SetText(L::Ip, q.ip, L::IpCapacity);
    request.SetText(L::Text, q.text);
    return true;
}

TraceQuery DecodeTraceQuery(const remote::LinkBuffer& request) {
    namespace L = remote::layout::TraceSearch;
    TraceQuery q;
    const uint8_t flags = request.U8(L::Flags);
    // Rejoins the halves that set64 wrote. Each half passes through uint32_t first, so the low
    // half is not sign-extended into the high one.
    auto get64 = [&](std::size_t at) {
        const uint64_t v = static_cast<uint32_t>(request.I32(at)) |
                           (static_cast<uint64_t>(static_cast<uint32_t>(request.I32(at + 4)))
                            << 32);
        return static_cast<int64_t>(v);
    };
    if (flags & L::SinceFlag)
        q.since = get64(L::Since);
    if (flags & L::UntilFlag)
        q.until = get64(L::Until);
    if (flags & L::OutcomeFlag) {
        const uint8_t outcome = request.U8(L::Outcome);
        // An outcome this service does not know finds nothing.
        q.outcome = outcome <= static_cast<uint8_t>(TraceOutcome::Dropped)
                        ? static_cast<TraceOutcome>(outcome)
                        : TraceOutcome::None;
        // The families are also emptied for an unknown outcome, and an empty families string skips
        // the rebuild from the family bits below.
        if (outcome > static_cast<uint8_t>(TraceOutcome::Dropped))
            q.families.clear();
    }
    const uint8_t families = request.U8(L::Families);
    // The family bits are applied only when the families string is non-empty at this point, and
    // the string is then rebuilt from the bits alone, in the order 's', 'p'.
    if (!q.families.empty()) {
        q.families.clear();
        if (families & L::SmtpFamily)
            q.families += 's';
        if (families & L::MailboxFamily)
            q.families += 'p';
    }
    q.from = request.Text(L::From);
    q.to = request.Text(L::To);
    q.ip = request.Text(L::Ip, L::IpCapacity);
    q.text = request.Text(L::Text);
    return q;
}

std::string TraceLinesText(const TraceSession& session, std::size_t budget, bool& cut,
                           uint32_t& count) {
    std::string text;
    cut = false;
    count = 0;
    // Each line costs its length plus two for CR LF, and the loop stops at the first line that
    // does not fit, so no later line is added even if shorter. With budget 10 and lines of 3 and 5
    // bytes, the first takes 5 and the second would reach 12, so count is 1 and cut is true.
    for (const auto& line : session.lines) {
        if (text.size() + line.size() + 2 > budget) {
            cut = true;
            break;
        }
        text += line;
        text += "\r\n";
        ++count;
    }
    return text;
}

} // namespace kestrova::monitor
