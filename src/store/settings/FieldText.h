#pragma once
// The checks every record field's text form shares, whichever record it
// belongs to (settings, domain settings, accounts): whole numbers in a range,
// texts within their capacity, blocks as hexadecimal digits. Each failure names
// the field and says what was wrong.

#include "support/Status.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kestrova {

// A whole decimal number between minimum and maximum.
Status ParseFieldNumber(std::string_view field, std::string_view text, int64_t minimum,
                        int64_t maximum, int64_t& value);

// A text of at most `capacity` characters.
Status CheckFieldTextLength(std::string_view field, std::string_view text, uint32_t capacity);

// Lower-case hexadecimal digits of the bytes.
std::string FieldBytesToHex(std::span<const uint8_t> bytes);

// Exactly bytes.size() bytes from twice as many hexadecimal digits (either
// case) into `bytes`; on failure `bytes` is unchanged.
Status FieldBytesFromHex(std::string_view field, std::string_view text, std::span<uint8_t> bytes);

} // namespace kestrova
