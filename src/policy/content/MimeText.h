#pragma once
// Reading a message's text as a mail reader shows it, for the filter test
// bench: encoded words in header values (RFC 2047, B and Q, any charset this
// machine converts), parameters with a charset and continuations (RFC 2231),
// bodies by their transfer encoding and charset, and raw UTF-8 header text.
// The bench compares in the filters' own Latin-1, so the result is Latin-1;
// a character Latin-1 cannot hold becomes "?".

#include <optional>
#include <string>
#include <string_view>

namespace kestrova::policy {

// The text of `bytes` in `charset` (any letter case; "latin1", "utf-8",
// "windows-1252", ...) as Latin-1; nothing when this machine does not know
// the charset or the bytes are not text in it.
std::optional<std::string> CharsetToLatin1(std::string_view bytes, std::string_view charset);

// A header value with its encoded words decoded (white space between two
// adjacent encoded words dropped); an encoded word that cannot be decoded is
// kept as written. Raw 8-bit text that is valid UTF-8 is read as UTF-8,
// otherwise as Latin-1.
std::string DecodeHeaderValue(std::string_view value);

// A parameter of a structured header value ("name=value", name="value",
// name*=charset'lang'percent-encoded, and the continuations name*0, name*1*,
// ...), decoded; empty when the value has no such parameter.
std::string HeaderParameter(std::string_view value, std::string_view name);

// A body as its transfer encoding ("base64", "quoted-printable", anything
// else as it is) and charset give it; without a known charset the bytes are
// taken as they are.
std::string DecodeBody(std::string_view body, std::string_view transferEncoding,
                       std::string_view charset);

// Latin-1 letters in lower case (A-Z and the accented capitals of Latin-1),
// for matching without regard to case.
std::string FoldLatin1(std::string_view text);

} // namespace kestrova::policy
