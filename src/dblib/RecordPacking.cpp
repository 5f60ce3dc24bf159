#include "dblib/RecordPacking.h"

#include <algorithm>
#include <cstring>

namespace kestrova::accountdb {

namespace {

constexpr std::size_t MaxRun = 128;
constexpr uint8_t ZeroToken = 0x80;
// Zeros inside text are kept with it: a run this short costs no more as
// literal bytes than as a token that ends the literal and one that starts the
// next.
constexpr std::size_t MinZeroRun = 3;

std::size_t ZerosAt(const uint8_t* bytes, std::size_t at, std::size_t size) {
    std::size_t end = at;
    while (end < size && bytes[end] == 0)
        ++end;
    return end - at;
}

} // namespace

std::string RecordPacking::Pack(const uint8_t* record, std::size_t size) {
    std::string packed(PackedMagic);
    packed.reserve(size);
    std::size_t at = 0;
    while (at < size && packed.size() < size) {
        std::size_t zeros = ZerosAt(record, at, size);
        if (zeros >= MinZeroRun || at + zeros == size) {
            at += zeros;
            for (; zeros > 0; zeros -= std::min(zeros, MaxRun))
                packed += static_cast<char>(ZeroToken + std::min(zeros, MaxRun) - 1);
            continue;
        }
        // Literal bytes up to the next run of zeros worth a token.
        std::size_t end = at;
        while (end < size && end - at < MaxRun) {
            const std::size_t run = ZerosAt(record, end, size);
            if (run >= MinZeroRun || (run > 0 && end + run == size))
                break;
            end += std::max<std::size_t>(run, 1);
        }
        end = std::min(end, at + MaxRun);
        packed += static_cast<char>(end - at - 1);
        packed.append(reinterpret_cast<const char*>(record + at), end - at);
        at = end;
    }
    // A value of the record's size or longer is kept as the record: the size
    // alone then tells the two forms apart.
    if (packed.size() >= size)
        return std::string(reinterpret_cast<const char*>(record), size);
    return packed;
}

bool RecordPacking::Unpack(std::string_view stored, uint8_t* record, std::size_t size) {
    if (stored.size() == size) {
        std::memcpy(record, stored.data(), size);
        return true;
    }
    if (stored.size() > size || !stored.starts_with(PackedMagic))
        return false;
    // Zeros first, in one pass: a run then only moves past them.
    std::memset(record, 0, size);
    std::size_t in = PackedMagic.size();
    std::size_t out = 0;
    while (in < stored.size()) {
        const auto token = static_cast<uint8_t>(stored[in++]);
        if (token >= ZeroToken) {
            const std::size_t zeros = token - ZeroToken + 1u;
            if (zeros > size - out)
                return false;
            out += zeros;
            continue;
        }
        const std::size_t literal = token + 1u;
        if (literal > size - out || literal > stored.size() - in)
            return false;
        std::memcpy(record + out, stored.data() + in, literal);
        in += literal;
        out += literal;
    }
    return out == size;
}

} // namespace kestrova::accountdb
