/*
 * Converts field text to values and values to text for record fields. Each failure message names
 * the field, states the expected form and shows what was given.
 */
#include "store/settings/FieldText.h"

#include <algorithm>
#include <charconv>
#include <vector>

namespace kestrova {

namespace {

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

Status ParseFieldNumber(std::string_view field, std::string_view text, int64_t minimum,
                        int64_t maximum, int64_t& value) {
    const std::string name(field);
    int64_t parsed = 0;
    // from_chars takes a leading "-" but neither "+" nor spaces. The end check rejects trailing
    // text such as "12a", and a number beyond the int64_t range fails with the same whole-number
    // message.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size())
        return Status::Failure(name + " takes a whole number, got \"" + std::string(text) + "\"");
    // Both bounds are inclusive. `value` is written only after both checks pass.
    if (parsed < minimum || parsed > maximum)
        return Status::Failure(name + " must lie between " + std::to_string(minimum) + " and " +
                               std::to_string(maximum) + ", got " + std::to_string(parsed));
    value = parsed;
    return Status::Ok();
}

Status CheckFieldTextLength(std::string_view field, std::string_view text, uint32_t capacity) {
    // The length is counted in bytes, so a character of several bytes uses that many of the
    // capacity.
    if (text.size() > capacity)
        return Status::Failure(std::string(field) + " holds at most " + std::to_string(capacity) +
                               " characters, got " + std::to_string(text.size()));
    return Status::Ok();
}

std::string FieldBytesToHex(std::span<const uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (const uint8_t b : bytes) {
        // The high four bits come first: 0xA5 gives "a5".
        hex.push_back(kDigits[b >> 4]);
        hex.push_back(kDigits[b & 15]);
    }
    return hex;
}

Status FieldBytesFromHex(std::string_view field, std::string_view text, std::span<uint8_t> bytes) {
    const std::string name(field);
    // Checking the length first keeps the index 2*i+1 inside `text`.
    if (text.size() != bytes.size() * 2)
        return Status::Failure(name + " takes exactly " + std::to_string(bytes.size() * 2) +
                               " hexadecimal digits, got " + std::to_string(text.size()));
    // The digits are decoded into a scratch vector and copied only after every pair has been read,
    // which leaves `bytes` untouched when a digit is bad.
    std::vector<uint8_t> decoded(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const int hi = HexDigitValue(text[2 * i]);
        const int lo = HexDigitValue(text[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return Status::Failure(name + " takes hexadecimal digits only");
        // For example, "3F" gives 3*16+15 = 63.
        decoded[i] = static_cast<uint8_t>(hi * 16 + lo);
    }
    std::copy(decoded.begin(), decoded.end(), bytes.begin());
    return Status::Ok();
}

} // namespace kestrova
