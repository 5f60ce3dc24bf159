#pragma once
// The variable parts of the history commands' replies (4140-4142), written
// by the Control service and read by the client. Each text is a 16-bit length
// and its bytes (a change line: a 32-bit length); every number is
// little-endian. The reader checks each length against the bytes that remain,
// so a short or lying reply is refused, never read past.
//
// An entry: id (u64), time (i64), who, program, address, summary, the count
// of its objects (u32), the count that follows (u16), and each object: kind,
// name, file, its change (u8: 0 changed, 1 added, 2 deleted), the count of
// its lines (u32) and the lines.
//
// A later change (a refused revert): object, the later entry's id (u64), who,
// time (i64).

#include "remote/link/CommandTable.h"
#include "store/history/HistorySource.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kestrova::remote {

// The most bytes of change lines one shown entry carries over the link; the
// lines past it are counted in a last line of their object.
inline constexpr std::size_t kHistoryLineBudget = 8u << 20;
// The largest reply the client takes for a history command.
inline constexpr std::size_t kHistoryReplyLimit = kHistoryLineBudget + (1u << 20);

class HistoryWriter {
public:
    void U8(uint8_t value) { bytes_.push_back(static_cast<char>(value)); }
    void U16(uint16_t value);
    void U32(uint32_t value);
    void U64(uint64_t value);
    // Cut to 65535 bytes.
    void Text(std::string_view text);
    void LongText(std::string_view text);
    // An entry; its lines as far as `lineBudget` lasts (it is used up).
    void Item(const HistoryItem& item, std::size_t& lineBudget);
    void Later(const LaterChange& change);
    const std::string& Bytes() const { return bytes_; }

private:
    std::string bytes_;
};

class HistoryReader {
public:
    explicit HistoryReader(std::string_view bytes) : bytes_(bytes) {}
    bool U8(uint8_t& value);
    bool U16(uint16_t& value);
    bool U32(uint32_t& value);
    bool U64(uint64_t& value);
    bool Text(std::string& text);
    bool LongText(std::string& text);
    bool Item(HistoryItem& item);
    bool Later(LaterChange& change);
    std::size_t Remaining() const { return bytes_.size() - at_; }

private:
    bool Take(std::size_t length, std::string_view& out);
    std::string_view bytes_;
    std::size_t at_ = 0;
};

// A reply of the history and trash commands: a fixed head of `head` bytes
// that starts with the status, followed by `rest`.
LinkBuffer StatusReply(std::size_t head, int32_t status, const std::string& rest = {});
// A failure (status 1) with its reason after the head, so the administrator
// reads why.
LinkBuffer RefusedReply(std::size_t head, const std::string& message);
// The reason a status-1 reply carries after its head; `otherwise` when it
// carries none.
Status RefusalIn(const LinkBuffer& reply, std::size_t head, std::string_view otherwise);

// 64-bit fields of the fixed parts, low word first.
void SetU64(LinkBuffer& buffer, std::size_t offset, uint64_t value);
uint64_t U64At(const LinkBuffer& buffer, std::size_t offset);

} // namespace kestrova::remote
