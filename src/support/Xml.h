#pragma once
// The few small XML files of the console (branding texts, content filter
// exports, catalogs) are read without a general parser: a document is one
// text in which elements are found by name with plain scanning, and elements
// are written as single lines. Texts inside the program are Latin-1; the files
// are UTF-8, and escaping converts between the two.
//
// Documents come from outside and are untrusted: every search stays inside
// the text, and a broken document ends a search instead of misreading it.

#include <cstddef>
#include <string>
#include <string_view>

namespace kestrova {

// A document being read.
struct TXMLType {
    std::string text;         // the whole document
    std::string name;         // the element name searched last
    std::size_t position = 0; // characters already searched; 0 at the start
};

// Replaces "&", double quote, apostrophe, "<" and ">" by their entity
// references and writes every byte >= 0x80 as its two-byte UTF-8 sequence.
std::string XmlEscape(std::string_view text);

// The reverse of XmlEscape, for UTF-8 text from any writer:
// - A lead byte followed by its continuation bytes is one character. A
//   character above U+00FF, which a Latin-1 text cannot hold, becomes "?".
//   Any other byte stands alone and is kept as it is: a byte >= 0x80 standing
//   alone (a lead byte whose sequence is cut short, also at the end of the
//   text, or a stray continuation byte) is taken as the Latin-1 character it
//   is, as an 8-bit writer meant it.
// - "&amp;", "&quot;", "&apos;", "&lt;", "&gt;", "&#" decimal ";" and "&#x"
//   hexadecimal ";" are replaced in one pass from left to right, so the
//   result of one reference is never read again ("&amp;lt;" gives "&lt;").
//   A numeric reference to 0 or to a character above 255 gives "?". Any other
//   "&" (an unknown name, "&#" without digits or without its ";") stays as it
//   is.
// XmlUnescape(XmlEscape(t)) == t for every text t.
std::string XmlUnescape(std::string_view text);

// Reads the whole file (at most XmlMaxFileBytes) into the document and clears
// the name and position. False, with the document cleared, when the file
// cannot be read or is larger than that.
constexpr std::size_t XmlMaxFileBytes = 64u << 20;
[[nodiscard]] bool XmlLoadFile(TXMLType& document, std::string_view fileName);

// Makes `text` the document, `name` the element for XmlFindNext, and starts
// the search at the beginning. Always true.
bool XmlSetText(TXMLType& document, std::string_view text, std::string_view name);

// Searches the document from its start for the element `name` (see
// XmlFindNext); later elements of that name follow with XmlFindNext.
[[nodiscard]] bool XmlFindElement(TXMLType& document, std::string_view name, std::string& out,
                                  bool unescape, bool wholeElement);

// Finds the next element named as in the last XmlFindElement or XmlSetText,
// after the document's position. An opening tag is "<" + name followed by a
// tab, a space, "/" or ">" (names are compared exactly; attributes are not
// interpreted; elements of the same name are not nested). `out` is the text
// between the opening tag and the next "</" + name + ">", or with
// `wholeElement` set the element from its "<" to the ">" of its closing tag.
// An empty element ("<name/>") has empty content. With `unescape` set a
// non-empty result goes through XmlUnescape. The position moves past the
// element.
// False, with `out` empty and the position unchanged, when there is no further
// opening tag, its ">" is missing, or its closing tag is missing. An empty
// name finds nothing.
// Note the order of the two flags, which differs from XmlFindElement.
[[nodiscard]] bool XmlFindNext(TXMLType& document, std::string& out, bool wholeElement,
                               bool unescape);

// "<name>" + value (through XmlEscape when `escape` is set) + "</name>" + CR
// LF; an empty text for an empty value unless `writeEmpty` is set.
std::string XmlElementLine(std::string_view name, std::string_view value, bool escape,
                           bool writeEmpty);

// Clears the document. Always true.
bool XmlFree(TXMLType& document);

} // namespace kestrova
