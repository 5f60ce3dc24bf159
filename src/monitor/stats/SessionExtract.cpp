/*
 * Finds one session's lines in a service day log and encodes the key that names a session.
 * ReadSessionExtract resolves the log path with SessionLogPath and reads the log through
 * ReadSessionExtractFile, which streams the file into an Extractor a line at a time.
 * ExtractSession feeds the same Extractor from text already in memory. The Extractor keeps state
 * across lines (whether the session has begun and whether it is done), so lines must be fed in log
 * order. EncodeSessionKey and DecodeSessionKey map a SessionKey to and from its fixed 144-byte
 * form.
 */
#include "monitor/stats/SessionExtract.h"

#include "store/install/InstallPaths.h"
#include "store/install/Installation.h"
#include "store/settings/SettingsFields.h"
#include "support/PathForm.h"
#include "support/Strings.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kestrova::monitor {

namespace {

namespace K {
// Byte offsets in the 144-byte key: the f64 start time at 0, the u32 identifier at 8, the address
// text from 12, the protocol byte at 76 and the clock text from 77.
constexpr std::size_t Start = 0, Identifier = 8, Ip = 12, Protocol = 76, Clock = 77;
constexpr std::size_t IpCapacity = 63, ClockCapacity = 63;
} // namespace K

// The first `count` space-separated fields of a line (runs of spaces count
// as one separator, as the services write single spaces anyway).
std::vector<std::string_view> Fields(std::string_view line, std::size_t count) {
    std::vector<std::string_view> fields;
    std::size_t at = 0;
    // Stops after `count` fields, so the rest of a long line is never split. For example, "a  b c"
    // with a count of 2 gives "a" and "b".
    while (fields.size() < count && at < line.size()) {
        while (at < line.size() && line[at] == ' ')
            ++at;
        if (at >= line.size())
            break;
        std::size_t end = line.find(' ', at);
        if (end == std::string_view::npos)
            end = line.size();
        fields.push_back(line.substr(at, end - at));
        at = end;
    }
    return fields;
}

bool EndsSession(std::string_view line) {
    // The whole line is lowercased, so the markers match in any case and anywhere on the line, not
    // only in a particular field.
    const std::string lower = LowerCase(line);
    return lower.find("disconnected") != std::string::npos ||
           lower.find("service started") != std::string::npos ||
           lower.find("service stopped") != std::string::npos;
}

} // namespace

// "[0000001A]" → 0x1A; nothing for another text.
bool BracketedIdentifier(std::string_view field, uint32_t& id) {
    // The brackets must hold between 1 and 8 hex digits, so the value never exceeds 32 bits;
    // "[1A]" gives 26.
    if (field.size() < 3 || field.front() != '[' || field.back() != ']' || field.size() > 10)
        return false;
    uint32_t value = 0;
    for (char c : field.substr(1, field.size() - 2)) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return false;
        value = value * 16 + static_cast<uint32_t>(digit);
    }
    id = value;
    return true;
}

SessionKey SessionKey::Of(const TSessionRecord& session) {
    SessionKey key;
    key.startTime = session.StartTime();
    key.identifier = session.Identifier();
    key.ip = session.Ip();
    key.protocol = session.Protocol();
    key.startClock = TimeOfDayText(key.startTime);
    return key;
}

std::array<uint8_t, kSessionKeySize> EncodeSessionKey(const SessionKey& key) {
    // The start time goes through the record's own f64 writer, so the key and the record use one
    // byte order.
    TSessionRecord scratch; // for its f64 writer
    scratch.SetF64(0, key.startTime);
    std::array<uint8_t, kSessionKeySize> bytes{};
    std::memcpy(bytes.data() + K::Start, scratch.Data(), 8);
    WriteU32(bytes.data() + K::Identifier, key.identifier);
    WriteShortString(bytes.data() + K::Ip, K::IpCapacity, key.ip);
    bytes[K::Protocol] = key.protocol;
    WriteShortString(bytes.data() + K::Clock, K::ClockCapacity, key.startClock);
    return bytes;
}

SessionKey DecodeSessionKey(std::string_view bytes) {
    std::array<uint8_t, kSessionKeySize> raw{};
    // Input shorter than 144 bytes is read as if it were zero-padded; bytes past 144 are ignored.
    std::memcpy(raw.data(), bytes.data(), std::min(bytes.size(), raw.size()));
    TSessionRecord scratch;
    std::memcpy(scratch.Data(), raw.data(), 8);
    SessionKey key;
    key.startTime = scratch.F64(0);
    key.identifier = ReadU32(raw.data() + K::Identifier);
    key.ip = ReadShortString(raw.data() + K::Ip, K::IpCapacity);
    key.protocol = raw[K::Protocol];
    key.startClock = ReadShortString(raw.data() + K::Clock, K::ClockCapacity);
    return key;
}

namespace {

// Takes the log line by line; done once the session's last line came.
class Extractor {
public:
    // key_ is held by reference, so the key must outlive the extractor.
    explicit Extractor(const SessionKey& key) : key_(key) {}
    bool Done() const { return done_; }
    std::string& Text() { return extract_; }

    void Feed(std::string_view line) {
        if (done_)
            return;
        // A CR before the LF is dropped, so CRLF logs compare and are re-terminated the same way
        // as LF logs.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        const auto fields = Fields(line, 7);
        uint32_t id = 0;
        if (fields.size() < 2 || !BracketedIdentifier(fields[1], id) || id != key_.identifier)
            return;
        // Only the opening line needs all seven fields. Once inside the session, every line with
        // the identifier is taken, whatever its address or time.
        if (!inside_) {
            if (fields.size() < 7 || fields[6] != key_.startClock ||
                !(fields[0] == key_.ip || fields[0] == "SYSTEM"))
                return;
            inside_ = true;
        }
        // The 2 counts the CR LF that gets appended. A line that would cross the limit is left out
        // and ends the extract.
        if (extract_.size() + line.size() + 2 > kMaxSessionExtract) {
            done_ = true;
            return;
        }
        extract_.append(line);
        extract_ += "\r\n";
        if (EndsSession(line))
            done_ = true;
    }

private:
    const SessionKey& key_;
    std::string extract_;
    bool inside_ = false;
    bool done_ = false;
};

} // namespace

std::string ExtractSession(std::string_view log, const SessionKey& key) {
    Extractor extractor(key);
    std::size_t at = 0;
    while (at < log.size() && !extractor.Done()) {
        std::size_t end = log.find('\n', at);
        if (end == std::string_view::npos)
            end = log.size();
        extractor.Feed(log.substr(at, end - at));
        // A final line without a newline is still fed. After a trailing newline, at passes the end
        // and the loop stops.
        at = end + 1;
    }
    return std::move(extractor.Text());
}

StoreResult<std::string> SessionLogPath(const Installation& installation, const SessionKey& key) {
    std::string logs;
    if (Status found = SettingsDirectory(installation.Paths(), installation.Settings(),
                                         SettingsOffset::LogsDirectory, logs);
        !found)
        return found;
    std::string host = ToHostPath(logs);
    // A missing trailing slash is added, so an empty logs directory yields "/".
    if (host.empty() || host.back() != '/')
        host += '/';
    return host + (key.protocol == 0 ? "s" : "p") + DayStamp(key.startTime) + ".log";
}

StoreResult<std::string> ReadSessionExtract(const Installation& installation,
                                            const SessionKey& key) {
    auto path = SessionLogPath(installation, key);
    if (!path)
        return path.status();
    return ReadSessionExtractFile(*path, key);
}

StoreResult<std::string> ReadSessionExtractFile(const std::string& hostPath,
                                                const SessionKey& key) {
    const std::string* path = &hostPath;
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; the fstat check below then
    // rejects it.
    const int fd = open(path->c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        // A missing log is not an error; the session simply has no extract.
        if (errno == ENOENT)
            return std::string();
        return Status::Failure("cannot open the session log " + *path + ": " +
                               std::strerror(errno));
    }
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return Status::Failure("the session log " + *path + " is not a regular file");
    }
    // A day log grows while it is read; what is there now is enough. It is
    // read a piece at a time, so a log of gigabytes costs no more memory
    // than its longest line (lines beyond 64 kB are cut).
    constexpr std::size_t kMaxLine = 64 * 1024;
    Extractor extractor(key);
    std::string pending;
    char buffer[65536];
    while (!extractor.Done()) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        std::string_view piece(buffer, static_cast<std::size_t>(got));
        while (!piece.empty() && !extractor.Done()) {
            const std::size_t newline = piece.find('\n');
            const std::string_view head = piece.substr(0, newline);
            // Only the first 64 kB of a line are kept. The rest is dropped until its newline
            // arrives, and the cut line is still fed.
            if (pending.size() < kMaxLine)
                pending.append(head.substr(0, kMaxLine - pending.size()));
            if (newline == std::string_view::npos)
                break;
            extractor.Feed(pending);
            pending.clear();
            piece.remove_prefix(newline + 1);
        }
    }
    // A last line with no newline before the end of the file is fed too.
    if (!pending.empty())
        extractor.Feed(pending);
    close(fd);
    return std::move(extractor.Text());
}

} // namespace kestrova::monitor
