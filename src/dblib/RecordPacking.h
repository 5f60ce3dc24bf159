#pragma once
// How the database keeps an account record: most of the 2848 bytes are zeros,
// and every byte a listing reads crosses the driver (SQLite's driver passes a
// blob as hexadecimal text, PostgreSQL sends bytea as hexadecimal), so the
// record is kept with its runs of zeros counted rather than spelled out.
//
// A stored value of exactly the record's size is the record itself (what
// every earlier database holds, and what a record that does not pack smaller
// is kept as). A packed value is shorter and starts with PackedMagic; after it
// come tokens: a byte t below 0x80 is followed by t + 1 bytes taken as they
// are, a byte t from 0x80 stands for t - 0x7F zero bytes. The tokens must give
// exactly the record's size.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kestrova::accountdb {

class RecordPacking {
public:
    static constexpr std::string_view PackedMagic{"\xFFZ\x01", 3};

    // The value the database keeps for `record` (`size` bytes): packed when
    // that is shorter, the bytes themselves otherwise.
    static std::string Pack(const uint8_t* record, std::size_t size);
    // Back to the `size` bytes of the record; false when `stored` is neither
    // the record itself nor a packed record of that size (`record` then holds
    // no meaning).
    [[nodiscard]] static bool Unpack(std::string_view stored, uint8_t* record, std::size_t size);
};

} // namespace kestrova::accountdb
