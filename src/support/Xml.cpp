/*
 * Converts text between the program's Latin-1 and the UTF-8 with entity references that the files
 * use, and finds elements in a TXMLType by plain string searches. XmlLoadFile or XmlSetText fills
 * a document. XmlFindElement then sets the element name and rewinds the position, and each
 * XmlFindNext call continues from where the previous call left the position. The name and position
 * are therefore state shared across calls. Found content may go through XmlUnescape, which decodes
 * UTF-8 before references; XmlEscape and XmlElementLine build the text written back.
 */
#include "support/Xml.h"

#include "support/FileSystem.h"

#include <cstdint>
#include <optional>

namespace kestrova {

namespace {

// Bytes of a UTF-8 sequence by its lead byte, as the files of the suite are
// written: 0xF0 and up four, 0xE0 and up three, 0xC0 and up two.
std::size_t SequenceLength(unsigned char lead) {
    if (lead >= 0xF0)
        return 4;
    if (lead >= 0xE0)
        return 3;
    if (lead >= 0xC0)
        return 2;
    return 1;
}

bool IsContinuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

std::string DecodeUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = SequenceLength(lead);
        // Length 1 is never a sequence. A length reaching past the end of the text, such as a lone
        // 0xC3 as the last byte, is not whole either, so the lead byte is kept as Latin-1. Since i
        // < text.size(), the subtraction cannot wrap.
        bool whole = length > 1 && length <= text.size() - i;
        for (std::size_t k = 1; whole && k < length; ++k)
            whole = IsContinuation(static_cast<unsigned char>(text[i + k]));
        if (!whole) {
            // Not UTF-8: an 8-bit writer's Latin-1 byte, kept as it is.
            out.push_back(static_cast<char>(lead));
            ++i;
            continue;
        }
        if (length == 2) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            // Takes five payload bits of the lead and six of the next byte: 0xC3 0xA9 gives (0x03
            // << 6) | 0x29 = 0xE9. Two-byte sequences reach 0x7FF, so values above 0xFF become
            // '?'.
            const unsigned code = ((lead & 0x1Fu) << 6) | (next & 0x3Fu);
            out.push_back(code <= 0xFF ? static_cast<char>(code) : '?');
        } else {
            // Three and four bytes hold characters from U+0800 up.
            out.push_back('?');
        }
        i += length;
    }
    return out;
}

bool HasHighByte(std::string_view text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return true;
    }
    return false;
}

struct NamedEntity {
    std::string_view reference;
    char character;
};
constexpr NamedEntity NamedEntities[] = {
    {"&amp;", '&'}, {"&quot;", '"'}, {"&apos;", '\''}, {"&lt;", '<'}, {"&gt;", '>'},
};

// A numeric reference "&#65;" or "&#x41;" at the start of `text`: its length
// and the byte it stands for. Nothing when the text does not start with one.
struct NumericReference {
    std::size_t length;
    char character;
};
std::optional<NumericReference> ReadNumericReference(std::string_view text) {
    if (!text.starts_with("&#"))
        return std::nullopt;
    std::size_t i = 2;
    unsigned base = 10;
    if (i < text.size() && (text[i] == 'x' || text[i] == 'X')) {
        base = 16;
        ++i;
    }
    const std::size_t digitsFrom = i;
    // Anything above 255 gives "?", so the value is only tracked that far;
    // a reference of any length cannot overflow.
    uint32_t value = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        unsigned digit = 0;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned>(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = static_cast<unsigned>(c - 'a' + 10);
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = static_cast<unsigned>(c - 'A' + 10);
        else
            break;
        // Capping at 0xFFFF keeps value * 16 + 15 far below 2^32 on the next digit. "&#99999;"
        // reaches 99999, is capped to 65535 and gives '?'.
        value = value * base + digit;
        if (value > 0xFFFF)
            value = 0xFFFF;
    }
    // No digits ("&#;"), digits running to the end of the text, or digits ended by anything but
    // ';' all leave the '&' for DecodeReferences to copy as it is.
    if (i == digitsFrom || i >= text.size() || text[i] != ';')
        return std::nullopt;
    const char character = (value == 0 || value > 0xFF) ? '?' : static_cast<char>(value);
    return NumericReference{i + 1, character};
}

std::string DecodeReferences(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '&') {
            out.push_back(text[i++]);
            continue;
        }
        const std::string_view tail = text.substr(i);
        bool replaced = false;
        for (const NamedEntity& entity : NamedEntities) {
            if (tail.starts_with(entity.reference)) {
                out.push_back(entity.character);
                i += entity.reference.size();
                replaced = true;
                break;
            }
        }
        if (replaced)
            continue;
        if (const auto numeric = ReadNumericReference(tail)) {
            out.push_back(numeric->character);
            i += numeric->length;
            continue;
        }
        // An '&' that starts no known reference is copied alone, and scanning resumes at the next
        // byte, so "&&amp;" gives "&&".
        out.push_back(text[i++]);
    }
    return out;
}

// A name matches only when one of these follows it, so a search for "item" skips "<items>" and
// takes "<item>", "<item/>" and "<item a=...". A newline after the name does not count.
bool IsTagEnd(char c) {
    return c == '\t' || c == ' ' || c == '/' || c == '>';
}

} // namespace

std::string XmlEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&apos;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        default:
            if (u < 0x80) {
                out.push_back(c);
            } else {
                // A byte from 0x80 up becomes two bytes: 0xE9 gives 0xC0 | 3 = 0xC3 and 0x80 |
                // 0x29 = 0xA9, which DecodeUtf8 turns back into 0xE9.
                out.push_back(static_cast<char>(0xC0 | (u >> 6)));
                out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
            }
        }
    }
    return out;
}

std::string XmlUnescape(std::string_view text) {
    // UTF-8 is decoded before references, so bytes produced by numeric references are never joined
    // into a sequence: "&#195;&#169;" stays two characters instead of becoming 0xE9. Text with no
    // byte from 0x80 up would pass DecodeUtf8 unchanged, so that pass is skipped.
    if (HasHighByte(text))
        return DecodeReferences(DecodeUtf8(text));
    return DecodeReferences(text);
}

bool XmlLoadFile(TXMLType& document, std::string_view fileName) {
    // Clearing first means a failed or oversized read leaves an empty document, not the previous
    // one.
    XmlFree(document);
    auto bytes = ReadFileBytes(fileName, XmlMaxFileBytes + 1);
    if (!bytes || bytes->size() > XmlMaxFileBytes)
        return false;
    document.text = std::move(*bytes);
    return true;
}

bool XmlSetText(TXMLType& document, std::string_view text, std::string_view name) {
    document.text = std::string(text);
    document.name = std::string(name);
    document.position = 0;
    return true;
}

bool XmlFindElement(TXMLType& document, std::string_view name, std::string& out, bool unescape,
                    bool wholeElement) {
    document.name = std::string(name);
    document.position = 0;
    return XmlFindNext(document, out, wholeElement, unescape);
}

bool XmlFindNext(TXMLType& document, std::string& out, bool wholeElement, bool unescape) {
    out.clear();
    const std::string& text = document.text;
    const std::string& name = document.name;
    if (name.empty() || document.position >= text.size())
        return false;

    const std::string opening = "<" + name;
    std::size_t start = document.position;
    std::size_t tagStart = std::string::npos;
    // For "<items><item a='1'>x</item>" and name "item", the hit at 0 is followed by 's', so the
    // search resumes at 1. The hit at 7 is followed by a space and is taken.
    while ((tagStart = text.find(opening, start)) != std::string::npos) {
        const std::size_t after = tagStart + opening.size();
        if (after < text.size() && IsTagEnd(text[after]))
            break;
        start = tagStart + 1;
    }
    if (tagStart == std::string::npos)
        return false;

    const std::size_t tagEnd = text.find('>', tagStart + opening.size());
    if (tagEnd == std::string::npos)
        return false;

    std::size_t newPosition = tagEnd + 1;
    // tagEnd is at least tagStart plus the length of "<" + name, so tagEnd - 1 stays inside the
    // text. A self-closed element has no closing tag to look for; only wholeElement returns the
    // tag itself.
    if (text[tagEnd - 1] == '/') {
        if (wholeElement)
            out = text.substr(tagStart, newPosition - tagStart);
    } else {
        const std::string closing = "</" + name + ">";
        const std::size_t closeStart = text.find(closing, newPosition);
        if (closeStart == std::string::npos)
            return false;
        const std::size_t closeEnd = closeStart + closing.size();
        out = wholeElement ? text.substr(tagStart, closeEnd - tagStart)
                           : text.substr(newPosition, closeStart - newPosition);
        newPosition = closeEnd;
    }
    // The position is written only here, so every false return above leaves it unchanged.
    document.position = newPosition;
    if (unescape && !out.empty())
        out = XmlUnescape(out);
    return true;
}

std::string XmlElementLine(std::string_view name, std::string_view value, bool escape,
                           bool writeEmpty) {
    if (value.empty() && !writeEmpty)
        return {};
    std::string line = "<";
    line += name;
    line += '>';
    line += escape ? XmlEscape(value) : std::string(value);
    line += "</";
    line += name;
    line += ">\r\n";
    return line;
}

bool XmlFree(TXMLType& document) {
    document.text.clear();
    document.name.clear();
    document.position = 0;
    return true;
}

} // namespace kestrova
