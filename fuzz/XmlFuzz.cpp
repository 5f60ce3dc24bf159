// Feeds arbitrary bytes to the XML text helpers. The first byte picks the
// element name searched for (from names that occur in real files and some that
// are prefixes of each other); the rest is the document.

#include "support/Strings.h"
#include "support/Xml.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void Check(bool condition) {
    if (!condition)
        std::abort();
}

constexpr std::string_view Names[] = {"A", "AB", "TITLE", "TITLES", "FILTER", "x", "/A", "A/"};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kestrova;
    if (size == 0)
        return 0;
    const std::string_view name = Names[data[0] % std::size(Names)];
    const bool whole = (data[0] & 0x10) != 0;
    const bool unescape = (data[0] & 0x20) != 0;
    const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);

    // Every element found lies inside the document, and the search only moves
    // forward, so the walk ends.
    TXMLType doc;
    XmlSetText(doc, input, name);
    std::string out;
    std::size_t previous = 0;
    bool found = XmlFindElement(doc, name, out, unescape, whole);
    while (found) {
        Check(doc.position > previous && doc.position <= input.size());
        if (!unescape) {
            Check(input.find(out) != std::string_view::npos);
            if (whole)
                Check(out.starts_with(std::string("<") + std::string(name)) && out.ends_with('>'));
        }
        previous = doc.position;
        found = XmlFindNext(doc, out, whole, unescape);
    }
    Check(out.empty());

    // Unescaping never grows a text, and escaping is undone exactly.
    const std::string plain = XmlUnescape(input);
    Check(plain.size() <= input.size());
    Check(XmlUnescape(XmlEscape(input)) == input);
    Check(Utf8ToLatin1(Latin1ToUtf8(input)) == input);
    if (const auto latin1 = Utf8ToLatin1(input))
        Check(Latin1ToUtf8(*latin1) == input);
    return 0;
}
