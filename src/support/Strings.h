#pragma once
// Small text helpers used everywhere: fields of separated lines, ";"-lists,
// hexadecimal and padded numbers, percent coding, temporary file names, and
// the conversions between the 8-bit (Latin-1) texts of the store and UTF-8.
//
// Every text here is a string of bytes; a byte >= 0x80 is a Latin-1 character.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova {

// --- Trimming and case -------------------------------------------------------

// Removes spaces and control characters (every byte <= ' ') at both ends.
// Latin-1 bytes (>= 0x80) are characters and are kept.
std::string Trim(std::string_view text);
std::string TrimLeft(std::string_view text);
std::string TrimRight(std::string_view text);

// Latin-1 case mapping: A-Z and the accented capitals 0xC0-0xDE (except the
// multiplication sign 0xD7) map to their small forms and back. 0xDF and 0xFF
// have no capital in Latin-1 and stay as they are.
std::string LowerCase(std::string_view text);
std::string UpperCase(std::string_view text);

// Equality without regard to case (Latin-1, as LowerCase).
bool SameText(std::string_view a, std::string_view b);

// --- Fields and lists --------------------------------------------------------

// Field `index` (0-based) of `text` cut at `separator`. Unless `keepSpaces` is
// set, the text and the field are trimmed. With `rest` set, the field is
// followed by its separator and everything after it ("a=b=c", field 1 →
// "b=c"). A missing field or a negative index gives an empty text.
std::string GetField(std::string_view text, int index, char separator, bool keepSpaces = false,
                     bool rest = false);

// As GetField, after every run of spaces in the text has been reduced to one.
std::string GetFieldCollapsed(std::string_view text, int index, char separator,
                              bool keepSpaces = false, bool rest = false);

// Whether `text` holds one of the ";"-separated items of `list` as a
// substring (each item trimmed). A list without ";" is searched for as it is,
// so an empty list is found in every text. Empty items of a list that holds
// other items are skipped, so "spam;" tests for "spam" only; a list of nothing
// but empty items behaves like the empty list. Unless `caseSensitive` is set,
// both sides are compared lower-cased.
bool ContainsAny(std::string_view list, std::string_view text, bool caseSensitive);

// The items of a `separator`-separated list, each trimmed; empty items are
// left out ("a; ;b;" → {"a", "b"}).
std::vector<std::string> SplitList(std::string_view text, char separator = ';');

// --- Numbers -----------------------------------------------------------------

// Upper-case hexadecimal digits without leading zeros (at least one digit).
// Unless `oddLengthAllowed` is set, a "0" is put in front of an odd number of
// digits: 5 → "05", 255 → "FF", 256 → "0100", 0 → "00" (or "0").
std::string HexText(uint32_t value, bool oddLengthAllowed = false);

// Reads hexadecimal digits (either case) from the left, value × 16 + digit.
// Reading stops at the first byte that is not a hexadecimal digit, so "1F;x"
// gives 31 and a text that does not start with a digit gives 0. The value is
// kept to its low 32 bits (longer numbers wrap) and returned as the signed
// 32-bit number of those bits: HexValue(HexText(v)) == int32_t(v) for every v.
int32_t HexValue(std::string_view text);

// A decimal integer with an optional sign, surrounding spaces allowed. Nothing
// when the text is not such a number or lies outside the 32-bit range.
[[nodiscard]] std::optional<int32_t> ParseInt(std::string_view text);
// As ParseInt, with `fallback` for a text that is not a number.
int32_t ParseIntOr(std::string_view text, int32_t fallback);

// A text longer than `width` is cut to its first `width` bytes; a shorter one
// gets `fill` bytes in front up to `width`. A width of 0 or less gives "".
std::string PadLeft(std::string_view text, int width, char fill);

// --- Percent coding ----------------------------------------------------------

// Every byte except "-", ".", "/", "_", ASCII digits and ASCII letters becomes
// "%" and its two upper-case hexadecimal digits.
std::string PercentEncode(std::string_view text);

// Unless `keepPlusSigns` is set, every "+" becomes a space. Then every "%"
// followed by two hexadecimal digits (either case) becomes the byte with that
// code; each sequence is decoded once, so "%2541" gives "%41". A "%" without
// two hexadecimal digits after it stays as it is. The result never holds a
// byte 0: a decoded "%00", like a byte 0 in the input, becomes "%".
std::string PercentDecode(std::string_view text, bool keepPlusSigns);

// --- Temporary file names ----------------------------------------------------

// A fresh name for a file in `directory` (which ends with its separator):
// directory + prefix + local date and time "yyyymmddhhnnss" + a process-wide
// 16-bit counter as four upper-case hexadecimal digits + extension (given with
// its dot, ".tmp"). The counter is incremented for every name (the first is
// "0001"; it wraps to "0000" after "FFFF") under the link lock of the store
// lock table, so names made in the same second still differ. The directory is
// created when missing; if that fails the name is still returned and the
// caller's write reports the failure. An empty directory gives an empty text.
[[nodiscard]] std::string MakeTempFileName(std::string_view extension, std::string_view directory,
                                           std::string_view prefix);

// --- Character sets ----------------------------------------------------------

// Latin-1 → UTF-8: bytes >= 0x80 become their two-byte sequences.
std::string Latin1ToUtf8(std::string_view latin1);

// UTF-8 → Latin-1. Nothing when the text is not well-formed UTF-8 or holds a
// character above U+00FF, which Latin-1 cannot represent.
[[nodiscard]] std::optional<std::string> Utf8ToLatin1(std::string_view utf8);

} // namespace kestrova
