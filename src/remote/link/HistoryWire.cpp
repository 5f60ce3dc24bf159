/*
 * Encodes change-history entries and later-change records as a little-endian byte stream
 * (HistoryWriter) and decodes them (HistoryReader). Every reader method consumes bytes in the
 * order the matching writer method produced them and returns false once bytes run out, so the two
 * sides must change together. Texts carry a 16-bit length, change lines a 32-bit one. Also
 * provides helpers that store 64-bit values in a LinkBuffer as two 32-bit words, low word first,
 * and that build or read a status-1 reply whose reason text follows the reply's head.
 */
#include "remote/link/HistoryWire.h"

#include <algorithm>

namespace kestrova::remote {

namespace {

// Any change name other than "added" or "deleted" is sent as 0 and read back as "changed".
uint8_t ChangeCode(const std::string& change) {
    return change == "added" ? 1 : change == "deleted" ? 2 : 0;
}

const char* ChangeName(uint8_t code) {
    return code == 1 ? "added" : code == 2 ? "deleted" : "changed";
}

// Writes the `size` low bytes of the value, least significant first.
template <class T> void Put(std::string& bytes, T value, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i)
        bytes.push_back(static_cast<char>((static_cast<uint64_t>(value) >> (8 * i)) & 0xFF));
}

} // namespace

void HistoryWriter::U16(uint16_t value) {
    Put(bytes_, value, 2);
}
void HistoryWriter::U32(uint32_t value) {
    Put(bytes_, value, 4);
}
void HistoryWriter::U64(uint64_t value) {
    Put(bytes_, value, 8);
}

// The text is cut to 65535 bytes so its length fits the 16-bit word; anything longer is truncated
// without notice.
void HistoryWriter::Text(std::string_view text) {
    text = text.substr(0, 0xFFFF);
    U16(static_cast<uint16_t>(text.size()));
    bytes_.append(text);
}

// Cut to 0xFFFFFF bytes, although the length word is 32 bits wide.
void HistoryWriter::LongText(std::string_view text) {
    text = text.substr(0, 0xFFFFFF);
    U32(static_cast<uint32_t>(text.size()));
    bytes_.append(text);
}

// lineBudget is passed by reference and shared across objects and across calls, so one page's
// entries draw on a single allowance. Each line costs its size plus its 4-byte length word. With a
// budget of 100 and three 40-byte lines, two are sent (88 spent, 12 left) and the third is cut.
// The note sent in its place is not charged. Setting the budget to 0 after a cut means every later
// object that has lines sends only its note.
void HistoryWriter::Item(const HistoryItem& item, std::size_t& lineBudget) {
    U64(item.id);
    U64(static_cast<uint64_t>(item.time));
    Text(item.who);
    Text(item.program);
    Text(item.address);
    Text(item.summary);
    U32(item.objectCount);
    // Only the first 65535 objects are written, while objectCount is sent unchanged, so the two
    // can differ.
    const std::size_t count = std::min<std::size_t>(item.objects.size(), 0xFFFF);
    U16(static_cast<uint16_t>(count));
    for (std::size_t i = 0; i < count; ++i) {
        const HistoryObjectLine& object = item.objects[i];
        Text(object.kind);
        Text(object.name);
        Text(object.file);
        U8(ChangeCode(object.change));
        std::size_t sent = 0;
        while (sent < object.lines.size() && object.lines[sent].size() + 4 <= lineBudget) {
            lineBudget -= object.lines[sent].size() + 4;
            ++sent;
        }
        const bool cut = sent < object.lines.size();
        // The count includes the note, so the reader takes the note as one more line.
        U32(static_cast<uint32_t>(sent + (cut ? 1 : 0)));
        for (std::size_t k = 0; k < sent; ++k)
            LongText(object.lines[k]);
        if (cut) {
            LongText("... and " + std::to_string(object.lines.size() - sent) +
                     " more lines, too many to send");
            lineBudget = 0;
        }
    }
}

void HistoryWriter::Later(const LaterChange& change) {
    Text(change.object);
    U64(change.laterId);
    Text(change.who);
    U64(static_cast<uint64_t>(change.time));
}

// The comparison is made against the bytes left rather than at_ + length, which cannot overflow. A
// failed take leaves at_ where it was.
bool HistoryReader::Take(std::size_t length, std::string_view& out) {
    if (length > bytes_.size() - at_)
        return false;
    out = bytes_.substr(at_, length);
    at_ += length;
    return true;
}

namespace {
// Bytes are combined from last to first, little-endian. The function always returns true so that
// it can be chained after Take with &&.
template <class T> bool Get(std::string_view bytes, T& value) {
    uint64_t v = 0;
    for (std::size_t i = bytes.size(); i-- > 0;)
        v = (v << 8) | static_cast<uint8_t>(bytes[i]);
    value = static_cast<T>(v);
    return true;
}
} // namespace

bool HistoryReader::U8(uint8_t& value) {
    std::string_view part;
    return Take(1, part) && Get(part, value);
}
bool HistoryReader::U16(uint16_t& value) {
    std::string_view part;
    return Take(2, part) && Get(part, value);
}
bool HistoryReader::U32(uint32_t& value) {
    std::string_view part;
    return Take(4, part) && Get(part, value);
}
bool HistoryReader::U64(uint64_t& value) {
    std::string_view part;
    return Take(8, part) && Get(part, value);
}

// If the length word is read but its bytes are missing, the position has still moved past the
// word, so a false leaves the reader partway through and the stream should not be read further.
bool HistoryReader::Text(std::string& text) {
    uint16_t length = 0;
    std::string_view part;
    if (!U16(length) || !Take(length, part))
        return false;
    text.assign(part);
    return true;
}

bool HistoryReader::LongText(std::string& text) {
    uint32_t length = 0;
    std::string_view part;
    if (!U32(length) || !Take(length, part))
        return false;
    text.assign(part);
    return true;
}

// Fields are read in the order HistoryWriter::Item writes them. A change code above 2 is refused.
// After a false, the item may be partly filled.
bool HistoryReader::Item(HistoryItem& item) {
    uint64_t time = 0;
    uint16_t count = 0;
    if (!U64(item.id) || !U64(time) || !Text(item.who) || !Text(item.program) ||
        !Text(item.address) || !Text(item.summary) || !U32(item.objectCount) || !U16(count))
        return false;
    item.time = static_cast<int64_t>(time);
    item.objects.clear();
    for (uint16_t i = 0; i < count; ++i) {
        HistoryObjectLine object;
        uint8_t change = 0;
        uint32_t lines = 0;
        if (!Text(object.kind) || !Text(object.name) || !Text(object.file) || !U8(change) ||
            change > 2 || !U32(lines))
            return false;
        object.change = ChangeName(change);
        // Each line takes at least its length word: a count beyond the bytes
        // left is a lie, refused before anything is reserved for it.
        if (lines > Remaining() / 4)
            return false;
        object.lines.resize(lines);
        for (std::string& line : object.lines)
            if (!LongText(line))
                return false;
        item.objects.push_back(std::move(object));
    }
    return true;
}

// Mirrors HistoryWriter::Later, field for field.
bool HistoryReader::Later(LaterChange& change) {
    uint64_t time = 0;
    if (!Text(change.object) || !U64(change.laterId) || !Text(change.who) || !U64(time))
        return false;
    change.time = static_cast<int64_t>(time);
    return true;
}

// The value 0x100000002 becomes word 2 at offset and word 1 at offset + 4. Each half is dropped
// separately if it does not fit.
void SetU64(LinkBuffer& buffer, std::size_t offset, uint64_t value) {
    buffer.SetI32(offset, static_cast<int32_t>(static_cast<uint32_t>(value)));
    buffer.SetI32(offset + 4, static_cast<int32_t>(static_cast<uint32_t>(value >> 32)));
}

// Each word passes through uint32_t so that a negative I32 does not sign-extend into the high
// half. A word outside the buffer reads as 0.
uint64_t U64At(const LinkBuffer& buffer, std::size_t offset) {
    return static_cast<uint64_t>(static_cast<uint32_t>(buffer.I32(offset))) |
           (static_cast<uint64_t>(static_cast<uint32_t>(buffer.I32(offset + 4))) << 32);
}

// The status goes at offset 0, bytes from 4 up to head stay zero, and rest follows at head. A head
// of 16 with 10 bytes of rest gives a 26-byte reply.
LinkBuffer StatusReply(std::size_t head, int32_t status, const std::string& rest) {
    LinkBuffer reply(head + rest.size());
    reply.SetI32(0, status);
    reply.SetBytes(head, rest);
    return reply;
}

// The reason is written in the same 16-bit-length text form that RefusalIn reads back.
LinkBuffer RefusedReply(std::size_t head, const std::string& message) {
    HistoryWriter writer;
    writer.Text(message);
    return StatusReply(head, 1, writer.Bytes());
}

// The head is clamped to the reply's size, so a reply shorter than its head gives an empty reader.
// Then, as with an empty reason, the caller's fallback text is used.
Status RefusalIn(const LinkBuffer& reply, std::size_t head, std::string_view otherwise) {
    HistoryReader reader(reply.View().substr(std::min(head, reply.Size())));
    std::string message;
    if (!reader.Text(message) || message.empty())
        return Status::Failure(std::string(otherwise));
    return Status::Failure(message);
}

} // namespace kestrova::remote
