/*
 * Turns MIME-encoded header and body text into Latin-1. Base64, quoted-printable and percent
 * decoders produce raw bytes. CharsetToLatin1 maps those bytes to Latin-1, handling Latin-1 and
 * UTF-8 itself and any other charset through iconv by way of UTF-8. DecodeHeaderValue finds
 * encoded words with EncodedWord, HeaderParameter joins RFC 2231 continuations, and both read
 * undeclared 8-bit text with RawText.
 */
#include "policy/content/MimeText.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <iconv.h>
#include <map>
#include <vector>

namespace kestrova::policy {

namespace {

bool SameText(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::string Lower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// UTF-8 to Latin-1; nothing when the bytes are not UTF-8 (overlong forms and
// surrogates included).
std::optional<std::string> Utf8ToLatin1(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b < 0x80) {
            out += static_cast<char>(b);
            ++i;
            continue;
        }
        // The lead byte fixes the length. C0, C1, F5 to FF and continuation bytes 80 to BF are
        // never valid leads, and a sequence cut off by the end fails.
        const int length = b >= 0xC2 && b <= 0xDF   ? 2
                           : b >= 0xE0 && b <= 0xEF ? 3
                           : b >= 0xF0 && b <= 0xF4 ? 4
                                                    : 0;
        if (length == 0 || i + static_cast<std::size_t>(length) > bytes.size())
            return std::nullopt;
        // Keeps the lead byte's payload bits, then shifts in six bits per continuation byte.
        // Example: C3 A9 gives 0x03 << 6 | 0x29 = 0xE9, é.
        char32_t c = b & (length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
        for (int k = 1; k < length; ++k) {
            const auto t = static_cast<unsigned char>(bytes[i + static_cast<std::size_t>(k)]);
            if ((t & 0xC0) != 0x80)
                return std::nullopt;
            c = (c << 6) | (t & 0x3F);
        }
        if ((length == 3 && (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF))) ||
            (length == 4 && (c < 0x10000 || c > 0x10FFFF)))
            return std::nullopt;
        // Code points above 0xFF have no Latin-1 byte, so E2 82 AC (U+20AC) becomes '?'.
        out += c <= 0xFF ? static_cast<char>(c) : '?';
        i += static_cast<std::size_t>(length);
    }
    return out;
}

std::string DecodeBase64(std::string_view text) {
    std::string out;
    uint32_t bits = 0;
    int count = 0;
    // Characters outside the alphabet are skipped, and the first '=' ends decoding; every four
    // symbols give three bytes.
    for (const char c : text) {
        int v = -1;
        if (c >= 'A' && c <= 'Z')
            v = c - 'A';
        else if (c >= 'a' && c <= 'z')
            v = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            v = c - '0' + 52;
        else if (c == '+')
            v = 62;
        else if (c == '/')
            v = 63;
        else if (c == '=')
            break;
        if (v < 0)
            continue; // line breaks and other noise
        bits = (bits << 6) | static_cast<uint32_t>(v);
        if (++count == 4) {
            out += static_cast<char>(bits >> 16);
            out += static_cast<char>(bits >> 8);
            out += static_cast<char>(bits);
            bits = 0;
            count = 0;
        }
    }
    // A tail of two symbols holds 12 bits (one byte), three hold 18 bits (two bytes), and a lone
    // leftover symbol is dropped. Example: "QQ==" gives bits 16 << 6 | 16 = 1040, and 1040 >> 4 =
    // 65, "A".
    if (count == 2)
        out += static_cast<char>(bits >> 4);
    else if (count == 3) {
        out += static_cast<char>(bits >> 10);
        out += static_cast<char>(bits >> 2);
    }
    return out;
}

// Quoted-printable; in an encoded word ("Q") "_" is a space.
std::string DecodeQuoted(std::string_view text, bool word) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // "=XX" needs two hex digits, so "caf=E9" gives caf and byte E9, while "=4" at the end or
        // "=G1" stays literal. In a body, an '=' that starts a soft break is removed.
        if (c == '_' && word) {
            out += ' ';
        } else if (c == '=' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
                   HexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            i += 2;
        } else if (c == '=' && !word) {
            // A soft line break: "=" at the end of a line.
            std::size_t j = i + 1;
            while (j < text.size() && (text[j] == ' ' || text[j] == '\t'))
                ++j;
            if (j < text.size() && text[j] == '\r')
                ++j;
            // The spaces, tabs and CR are skipped together with the LF; an '=' not followed by a
            // line break is kept as it is.
            if (j < text.size() && text[j] == '\n') {
                i = j;
                continue;
            }
            out += c;
        } else {
            out += c;
        }
    }
    return out;
}

// A '%' without two hex digits after it is kept, so "50%" stays "50%".
std::string PercentDecode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
            HexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Text that is not in a charset the message names: UTF-8 when it is that,
// else Latin-1 as it is.
std::string RawText(std::string_view bytes) {
    // Pure ASCII is returned without the UTF-8 pass; 8-bit text that fails UTF-8 validation is
    // taken byte for byte as Latin-1.
    const bool ascii = std::all_of(bytes.begin(), bytes.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii)
        return std::string(bytes);
    if (auto latin1 = Utf8ToLatin1(bytes))
        return *latin1;
    return std::string(bytes);
}

// One encoded word at `at` ("=?charset?X?text?="): its decoded text and
// where it ends, or nothing.
std::optional<std::pair<std::string, std::size_t>> EncodedWord(std::string_view value,
                                                               std::size_t at) {
    if (value.substr(at, 2) != "=?")
        return std::nullopt;
    // An encoded word is at most 75 characters long; looking further would
    // make a long value of "=?" pieces cost its length squared.
    value = value.substr(0, std::min(value.size(), at + 200));
    // After the charset comes one encoding letter between two '?' marks; the word ends at the
    // first "?=" after that, within the window.
    const std::size_t q1 = value.find('?', at + 2);
    if (q1 == std::string_view::npos || q1 + 2 >= value.size() || value[q1 + 2] != '?')
        return std::nullopt;
    const std::size_t end = value.find("?=", q1 + 3);
    if (end == std::string_view::npos)
        return std::nullopt;
    std::string_view charset = value.substr(at + 2, q1 - at - 2);
    // RFC 2231 lets a language follow the charset: "utf-8*de".
    if (const std::size_t star = charset.find('*'); star != std::string_view::npos)
        charset = charset.substr(0, star);
    const char encoding =
        static_cast<char>(std::toupper(static_cast<unsigned char>(value[q1 + 1])));
    const std::string_view text = value.substr(q1 + 3, end - q1 - 3);
    // An encoding other than B or Q (either case) is refused, as is text containing a space or
    // tab, or text whose charset does not convert. The caller then keeps the word as written.
    // Example: "=?utf-8?Q?caf=C3=A9?=" gives bytes caf C3 A9, then café.
    if (text.find_first_of(" \t") != std::string_view::npos || (encoding != 'B' && encoding != 'Q'))
        return std::nullopt;
    const std::string bytes = encoding == 'B' ? DecodeBase64(text) : DecodeQuoted(text, true);
    auto decoded = CharsetToLatin1(bytes, charset);
    if (!decoded)
        return std::nullopt;
    return std::make_pair(std::move(*decoded), end + 2);
}

} // namespace

std::optional<std::string> CharsetToLatin1(std::string_view bytes, std::string_view charset) {
    const std::string name = Lower(charset);
    // Matching is on the lower-cased name, but iconv_open receives the name as written. ASCII and
    // Latin-1 labels pass 8-bit bytes through unchanged.
    if (name == "us-ascii" || name == "ascii" || name == "iso-8859-1" || name == "latin1" ||
        name == "iso_8859-1" || name == "latin-1")
        return std::string(bytes);
    if (name == "utf-8" || name == "utf8")
        return Utf8ToLatin1(bytes);
    // Everything else through the C library's converter, to UTF-8 first.
    iconv_t converter = iconv_open("UTF-8", std::string(charset).c_str());
    if (converter == reinterpret_cast<iconv_t>(-1))
        return std::nullopt;
    std::string utf8;
    std::string input(bytes);
    char* in = input.data();
    std::size_t inLeft = input.size();
    std::vector<char> buffer(4096);
    bool ok = true;
    // E2BIG only means the 4096-byte buffer filled, so its contents are appended and the loop
    // continues. Any other error, such as an invalid or incomplete sequence, discards the whole
    // result.
    while (inLeft > 0) {
        char* out = buffer.data();
        std::size_t outLeft = buffer.size();
        const std::size_t done = iconv(converter, &in, &inLeft, &out, &outLeft);
        utf8.append(buffer.data(), buffer.size() - outLeft);
        if (done == static_cast<std::size_t>(-1) && errno != E2BIG) {
            ok = false;
            break;
        }
    }
    iconv_close(converter);
    if (!ok)
        return std::nullopt;
    return Utf8ToLatin1(utf8);
}

std::string DecodeHeaderValue(std::string_view value) {
    std::string out;
    std::size_t at = 0;
    // `plainStart` marks the first character not yet copied; a "=?" that does not decode just
    // advances `at` and stays in the plain text.
    std::size_t plainStart = 0;
    bool lastWasWord = false;
    while (at < value.size()) {
        if (value[at] == '=' && at + 1 < value.size() && value[at + 1] == '?') {
            if (auto word = EncodedWord(value, at)) {
                std::string_view between = value.substr(plainStart, at - plainStart);
                // White space alone between two encoded words is not text.
                const bool onlySpace =
                    between.find_first_not_of(" \t\r\n") == std::string_view::npos;
                // After a word has been decoded, a gap of only white space before the next word is
                // dropped. Leading white space and any gap containing other text are kept through
                // RawText. Example: "Re: =?utf-8?B?QQ==?= =?utf-8?B?QQ==?=" gives "Re: AA".
                if (!(lastWasWord && onlySpace))
                    out += RawText(between);
                out += word->first;
                at = plainStart = word->second;
                lastWasWord = true;
                continue;
            }
        }
        ++at;
    }
    out += RawText(value.substr(plainStart));
    return out;
}

std::string HeaderParameter(std::string_view value, std::string_view name) {
    // The parameters after the first ";", each name=value with the value a
    // token or a quoted string.
    struct Piece {
        bool extended = false;
        std::string text;
    };
    std::string plain;
    bool havePlain = false;
    std::map<int, Piece> pieces;
    // Text before the first ';' is never read as a parameter, and a piece without '=' ends the
    // scan.
    std::size_t at = value.find(';');
    while (at != std::string_view::npos && at < value.size()) {
        ++at;
        while (at < value.size() && (value[at] == ' ' || value[at] == '\t'))
            ++at;
        const std::size_t equals = value.find('=', at);
        if (equals == std::string_view::npos)
            break;
        std::string key(value.substr(at, equals - at));
        while (!key.empty() && (key.back() == ' ' || key.back() == '\t'))
            key.pop_back();
        std::size_t v = equals + 1;
        while (v < value.size() && (value[v] == ' ' || value[v] == '\t'))
            ++v;
        std::string text;
        // A backslash takes the next character literally. The scan resumes at the next ';' after
        // the closing quote, and an unclosed quote ends it.
        if (v < value.size() && value[v] == '"') {
            ++v;
            while (v < value.size() && value[v] != '"') {
                if (value[v] == '\\' && v + 1 < value.size())
                    ++v;
                text += value[v++];
            }
            at = value.find(';', v);
        } else {
            const std::size_t end = value.find(';', v);
            text = std::string(value.substr(v, end == std::string_view::npos ? end : end - v));
            while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
                text.pop_back();
            at = end;
        }
        // name, name*, name*N, name*N*
        if (key.size() < name.size() ||
            !SameText(std::string_view(key).substr(0, name.size()), name))
            continue;
        // Keys match on a case-insensitive prefix, then the rest decides. An empty rest is the
        // plain form, where the first one wins. "*" alone is a whole extended value stored as
        // piece 0. "*N" or "*N*" is continuation N, extended when it ends in '*'.
        std::string_view rest = std::string_view(key).substr(name.size());
        if (rest.empty()) {
            if (!havePlain) {
                plain = text;
                havePlain = true;
            }
            continue;
        }
        if (rest.front() != '*')
            continue;
        rest.remove_prefix(1);
        Piece piece;
        piece.text = text;
        if (rest.empty()) {
            pieces[0] = Piece{true, text};
            continue;
        }
        piece.extended = rest.back() == '*';
        if (piece.extended)
            rest.remove_suffix(1);
        // An index has one to three digits and no leading zeros; emplace keeps the first piece
        // given for an index.
        if (rest.empty() || rest.size() > 3 ||
            !std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        const int index = std::stoi(std::string(rest));
        if (rest.size() > 1 && rest.front() == '0')
            continue; // no leading zeros
        pieces.emplace(index, std::move(piece));
    }
    // Without starred pieces the plain value is decoded as a header value, so encoded words inside
    // a quoted name still decode.
    if (pieces.empty())
        return havePlain ? DecodeHeaderValue(plain) : std::string();
    // The pieces in order from 0 while they are there; the first extended
    // piece names the charset ("charset'language'").
    std::string charset;
    std::string bytes;
    // Pieces join from 0 upward until an index is missing. Only piece 0 may carry the
    // charset'language' prefix; extended pieces are percent-decoded and plain ones taken as
    // written. Example: filename*0*=utf-8''caf%C3%A9 and filename*1=.txt give café.txt.
    for (int index = 0; pieces.count(index); ++index) {
        Piece& piece = pieces[index];
        if (!piece.extended) {
            bytes += piece.text;
            continue;
        }
        std::string_view text = piece.text;
        if (index == 0) {
            const std::size_t first = text.find('\'');
            const std::size_t second =
                first == std::string_view::npos ? first : text.find('\'', first + 1);
            if (second != std::string_view::npos) {
                charset = std::string(text.substr(0, first));
                text = text.substr(second + 1);
            }
        }
        bytes += PercentDecode(text);
    }
    // Without a charset the bytes go through RawText; if the named charset fails to convert, they
    // are returned unchanged.
    if (charset.empty())
        return RawText(bytes);
    if (auto decoded = CharsetToLatin1(bytes, charset))
        return *decoded;
    return bytes;
}

std::string DecodeBody(std::string_view body, std::string_view transferEncoding,
                       std::string_view charset) {
    // The encoding name is compared in any case; 7bit, 8bit, binary or an empty name leave the
    // body as it is. With no charset, or one that fails, the bytes come back without the UTF-8
    // check RawText applies.
    const std::string encoding = Lower(transferEncoding);
    std::string bytes = encoding == "base64"             ? DecodeBase64(body)
                        : encoding == "quoted-printable" ? DecodeQuoted(body, false)
                                                         : std::string(body);
    if (!charset.empty())
        if (auto decoded = CharsetToLatin1(bytes, charset))
            return *decoded;
    return bytes;
}

std::string FoldLatin1(std::string_view text) {
    std::string folded(text);
    for (char& c : folded) {
        const auto b = static_cast<unsigned char>(c);
        // DF (ß) lies outside the range and stays as it is. Example: C9 (É) becomes E9 (é).
        if (b >= 'A' && b <= 'Z')
            c = static_cast<char>(b + 32);
        else if (b >= 0xC0 && b <= 0xDE && b != 0xD7)
            c = static_cast<char>(b + 32); // À..Þ to à..þ, not ×
    }
    return folded;
}

} // namespace kestrova::policy
