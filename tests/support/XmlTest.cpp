/*
 * Checks the Xml helpers against their rules: XmlEscape reads Latin-1 and writes UTF-8 with markup
 * replaced, and XmlUnescape reads references and UTF-8 back into Latin-1. A TXMLType holds the
 * text, the element name used by XmlFindNext and a position. XmlSetText fills the text and the
 * name; XmlFindElement searches from the start, while XmlFindNext continues from the position and
 * moves it past each match. XmlLoadFile and XmlFree replace or clear the document, and
 * XmlElementLine writes lines the search reads back.
 */
#include "support/Xml.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

// Every byte value 0 to 255 once, so the round trip covers NUL and all high bytes.
std::string AllBytes() {
    std::string bytes;
    for (int c = 0; c < 256; ++c)
        bytes.push_back(static_cast<char>(c));
    return bytes;
}

// --- Escaping ----------------------------------------------------------------

TEST(XmlTest, EscapeReplacesMarkupAndWritesUtf8) {
    // The Latin-1 byte E9 becomes the two UTF-8 bytes C3 A9.
    EXPECT_EQ(XmlEscape("Fish & Chips caf\xE9"), "Fish &amp; Chips caf\xC3\xA9");
    EXPECT_EQ(XmlEscape("<a href=\"x\">'&'</a>"),
              "&lt;a href=&quot;x&quot;&gt;&apos;&amp;&apos;&lt;/a&gt;");
    // An existing reference is not recognised: its "&" is escaped again.
    EXPECT_EQ(XmlEscape("&lt;"), "&amp;lt;");
    // Each byte from 0x80 up becomes a two-byte sequence: 0x80 gives C2 80, 0xFF gives C3 BF.
    EXPECT_EQ(XmlEscape("\x80\xFF"), "\xC2\x80\xC3\xBF");
    EXPECT_EQ(XmlEscape("plain text"), "plain text");
}

TEST(XmlTest, UnescapeReferences) {
    struct Case {
        std::string text;
        std::string expected;
    };
    // Hex references take "x" or "X" and digits in either case; leading zeros are allowed, so
    // "&#000000065;" is 65, "A"; numbers too large for Latin-1 give "?" rather than wrapping
    // around.
    const Case cases[] = {
        {"&#65;&#66;", "AB"},
        {"&#x41;&#X4a;", "AJ"},
        {"&#233;", "\xE9"},
        {"&amp;&quot;&apos;&lt;&gt;", "&\"'<>"},
        // Each reference is read once: what it gives is never read again.
        {"&amp;lt;", "&lt;"},
        {"&amp;amp;", "&amp;"},
        {"&amp;#65;", "&#65;"},
        {"&#38;#65;", "&#65;"},
        // Unknown or broken references stay as they are.
        {"&nbsp; &AMP; &lt", "&nbsp; &AMP; &lt"},
        {"&", "&"},
        {"&#", "&#"},
        {"&#65", "&#65"},
        {"&#65 and later;", "&#65 and later;"},
        {"&#;", "&#;"},
        {"&#x;", "&#x;"},
        {"&#12a;", "&#12a;"},
        {"&#-5;", "&#-5;"},
        {"&&#65;", "&A"},
        // Numbers Latin-1 cannot hold, however long, give "?".
        {"&#0;", "?"},
        {"&#256;", "?"},
        {"&#8364;", "?"},
        {"&#99999999999;", "?"},
        {"&#x" + std::string(5000, 'F') + ";", "?"},
        {"&#" + std::string(5000, '9') + ";x", "?x"},
        {"&#000000065;", "A"},
    };
    for (const Case& c : cases) {
        // Only the first 40 characters are traced, so the 5000-digit cases keep the output
        // readable.
        SCOPED_TRACE(c.text.substr(0, 40));
        EXPECT_EQ(XmlUnescape(c.text), c.expected);
    }
}

TEST(XmlTest, UnescapeDecodesUtf8ToLatin1) {
    struct Case {
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"caf\xC3\xA9", "caf\xE9"},
        {"\xC2\xA0\xC3\xBF", "\xA0\xFF"},
        {"\xC3\xA9&amp;\xC3\xA9", "\xE9&\xE9"},
        // Characters above U+00FF become "?".
        {"5\xE2\x82\xAC", "5?"},
        {"\xC4\x80", "?"},
        {"\xF0\x9F\x98\x80!", "?!"},
        // Bytes that are no UTF-8 sequence are Latin-1 from an 8-bit writer:
        // each is kept as it is, and swallows nothing that follows.
        {"caf\xC3", "caf\xC3"},
        {"\xE2\x82", "\xE2\x82"},
        {"\xF0\x9F\x98", "\xF0\x9F\x98"},
        {"\xC3<b", "\xC3<b"},
        {"\xE2\x82\x41", "\xE2\x82\x41"},
        {"\xA9x", "\xA9x"},
        {"caf\xE9", "caf\xE9"},
        {"M\xFCller &amp; S\xF6hne \xA7 5 \xB0!", "M\xFCller & S\xF6hne \xA7 5 \xB0!"},
        {"\xE9t\xE9 caf\xC3\xA9", "\xE9t\xE9 caf\xE9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(XmlUnescape(c.text), c.expected);
    }
}

TEST(XmlTest, EscapeThenUnescapeGivesTheTextBack) {
    const std::string texts[] = {
        AllBytes(),
        "&lt; &amp; &#65; &#x41; &quot;",
        "a<b>c&d\"e'f",
        std::string("\0&\0", 3),
    };
    // Round trips hold for every byte because escaping only ever produces values that unescaping
    // maps back into Latin-1.
    for (const std::string& text : texts)
        EXPECT_EQ(XmlUnescape(XmlEscape(text)), text);
}

// --- Searching ---------------------------------------------------------------

TEST(XmlTest, FindElementMatchesTheWholeName) {
    TXMLType doc;
    // The empty third argument sets no name for XmlFindNext; only XmlFindElement is used here.
    ASSERT_TRUE(XmlSetText(doc, "<TITLES>many</TITLES><TITLE>one</TITLE>", ""));
    std::string out;
    // XmlFindElement takes unescape, then whole; the name must match entirely, so "TITLES" is
    // skipped.
    ASSERT_TRUE(XmlFindElement(doc, "TITLE", out, false, false));
    EXPECT_EQ(out, "one");
    EXPECT_FALSE(XmlFindElement(doc, "title", out, false, false)); // case matters
    // A failed search clears the output.
    EXPECT_EQ(out, "");
    EXPECT_FALSE(XmlFindElement(doc, "TITL", out, false, false));
    ASSERT_TRUE(XmlFindElement(doc, "TITLES", out, false, false));
    EXPECT_EQ(out, "many");
}

TEST(XmlTest, FindElementForms) {
    struct Case {
        const char* document;
        bool whole;
        const char* expected;
    };
    // Tag names end at a space, tab, "/" or ">"; with whole set the full element text is returned,
    // tags included.
    const Case cases[] = {
        {"<A/>", false, ""},
        {"<A/>", true, "<A/>"},
        {"<A />", true, "<A />"},
        {"<A x=\"1\"/><A>later</A>", false, ""},
        {"<A x=\"1\">v</A>", false, "v"},
        {"<A x=\"1\">v</A>", true, "<A x=\"1\">v</A>"},
        {"<A\tx='1'>v</A>", false, "v"},
        {"<A></A>", false, ""},
        {"<A>\r\n  <B>b</B>\r\n</A>", false, "\r\n  <B>b</B>\r\n"},
        // Same-named elements are not nested: the first closing tag ends it.
        {"<A><A>x</A></A>", false, "<A>x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.document);
        TXMLType doc;
        XmlSetText(doc, c.document, "");
        // Starting from "stale" shows that every search overwrites the output.
        std::string out = "stale";
        ASSERT_TRUE(XmlFindElement(doc, "A", out, false, c.whole));
        EXPECT_EQ(out, c.expected);
    }
}

TEST(XmlTest, FindNextWalksThroughTheElements) {
    TXMLType doc;
    XmlSetText(doc,
               "<LIST><ITEM>one</ITEM><ITEMS>no</ITEMS><ITEM/><ITEM a=\"b\">t&amp;w&#111;</ITEM>"
               "</LIST>",
               "ITEM");
    std::string out;
    // XmlFindNext takes whole first and unescape second, the reverse of XmlFindElement; here it
    // skips "ITEMS" because the name must match in full.
    ASSERT_TRUE(XmlFindNext(doc, out, false, true));
    EXPECT_EQ(out, "one");
    ASSERT_TRUE(XmlFindNext(doc, out, false, true));
    EXPECT_EQ(out, "");
    ASSERT_TRUE(XmlFindNext(doc, out, true, false));
    // Whole and not unescaped: the tags and "&amp;" stay as written.
    EXPECT_EQ(out, "<ITEM a=\"b\">t&amp;w&#111;</ITEM>");
    // After the last match the search fails, clears the output and keeps failing.
    EXPECT_FALSE(XmlFindNext(doc, out, false, true));
    EXPECT_EQ(out, "");
    EXPECT_FALSE(XmlFindNext(doc, out, false, true));

    // Searching again from the start with unescaping.
    ASSERT_TRUE(XmlFindElement(doc, "ITEM", out, true, false));
    ASSERT_TRUE(XmlFindNext(doc, out, false, true));
    ASSERT_TRUE(XmlFindNext(doc, out, false, true));
    EXPECT_EQ(out, "t&wo");
}

TEST(XmlTest, BrokenDocumentsEndTheSearch) {
    struct Case {
        const char* document;
        const char* name;
    };
    const Case cases[] = {
        {"", "A"},
        {"<A", "A"},          // the name is the last thing in the text
        {"<A x='1'", "A"},    // no ">"
        {"<A>text", "A"},     // no closing tag
        {"<A>text</A", "A"},  // closing tag cut short
        {"<A>text</a>", "A"}, // closing tag of another name
        {"<AB>x</AB>", "A"},  // only a longer name
        {"</A>", "A"},        // only a closing tag
        {"<A>x</A>", ""},     // no name searched
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.document);
        TXMLType doc;
        XmlSetText(doc, c.document, "");
        // Each broken case must clear the output and leave the position at 0.
        std::string out = "stale";
        EXPECT_FALSE(XmlFindElement(doc, c.name, out, true, true));
        EXPECT_EQ(out, "");
        EXPECT_EQ(doc.position, 0u);
    }
}

TEST(XmlTest, FailedSearchKeepsThePosition) {
    TXMLType doc;
    XmlSetText(doc, "<A>1</A><A>unclosed", "A");
    std::string out;
    ASSERT_TRUE(XmlFindNext(doc, out, false, false));
    const std::size_t after = doc.position;
    // "<A>1</A>" is 8 bytes, so the position sits just past the first closing tag.
    EXPECT_EQ(after, 8u);
    EXPECT_FALSE(XmlFindNext(doc, out, false, false));
    // The unclosed second element does not move the position, so repeating the search fails the
    // same way.
    EXPECT_EQ(doc.position, after);
    EXPECT_FALSE(XmlFindNext(doc, out, false, false));
}

// --- Writing -----------------------------------------------------------------

TEST(XmlTest, ElementLine) {
    // An empty value is written only when the fourth argument asks for it; the third escapes the
    // value.
    EXPECT_EQ(XmlElementLine("NAME", "", true, false), "");
    EXPECT_EQ(XmlElementLine("NAME", "", true, true), "<NAME></NAME>\r\n");
    EXPECT_EQ(XmlElementLine("NAME", "a<b \xE9", true, false), "<NAME>a&lt;b \xC3\xA9</NAME>\r\n");
    // Lines end in CR LF, and without escaping the value is copied raw.
    EXPECT_EQ(XmlElementLine("NAME", "a<b", false, false), "<NAME>a<b</NAME>\r\n");
}

TEST(XmlTest, WrittenLinesAreFoundAgain) {
    // Surrounding spaces and an escaped reference must come back unchanged: the search neither
    // trims nor reads "&lt;" twice.
    const std::string values[] = {"plain", "caf\xE9 & <co>", "&lt;", "  spaced  "};
    std::string document = "<ROOT>\r\n";
    for (const std::string& value : values)
        document += XmlElementLine("V", value, true, true);
    document += "</ROOT>\r\n";
    TXMLType doc;
    XmlSetText(doc, document, "V");
    std::string out;
    for (const std::string& value : values) {
        ASSERT_TRUE(XmlFindNext(doc, out, false, true));
        EXPECT_EQ(out, value);
    }
    EXPECT_FALSE(XmlFindNext(doc, out, false, true));
}

// --- Documents ---------------------------------------------------------------

TEST(XmlTest, LoadFileReadsTheBytesAndResetsTheSearch) {
    test::ScratchDir scratch;
    const std::string file = scratch.Write("info.xml", "<INFO><TITLE>Caf\xC3\xA9</TITLE></INFO>");
    TXMLType doc;
    XmlSetText(doc, "<X>old</X>", "X");
    // Old text, name and a nonzero position show what XmlLoadFile resets.
    doc.position = 5;
    ASSERT_TRUE(XmlLoadFile(doc, file));
    EXPECT_EQ(doc.name, "");
    EXPECT_EQ(doc.position, 0u);
    std::string out;
    ASSERT_TRUE(XmlFindElement(doc, "TITLE", out, false, false));
    EXPECT_EQ(out, "Caf\xC3\xA9"); // content as it is, not unescaped
    ASSERT_TRUE(XmlFindElement(doc, "TITLE", out, true, false));
    EXPECT_EQ(out, "Caf\xE9");
}

TEST(XmlTest, LoadFileFailsForMissingFilesAndDirectories) {
    test::ScratchDir scratch;
    TXMLType doc;
    XmlSetText(doc, "<X>old</X>", "X");
    // A failed load empties the text, so the old element can no longer be found.
    EXPECT_FALSE(XmlLoadFile(doc, scratch.Path() + "missing.xml"));
    EXPECT_EQ(doc.text, "");
    std::string out;
    EXPECT_FALSE(XmlFindElement(doc, "X", out, false, false));
    // A directory path fails like a missing file.
    EXPECT_FALSE(XmlLoadFile(doc, scratch.Path()));
}

TEST(XmlTest, FreeClearsTheDocument) {
    TXMLType doc;
    XmlSetText(doc, "<A>1</A>", "A");
    std::string out;
    ASSERT_TRUE(XmlFindNext(doc, out, false, false));
    // XmlFree reports success and resets text, name and position, after which searches find
    // nothing.
    EXPECT_TRUE(XmlFree(doc));
    EXPECT_EQ(doc.text, "");
    EXPECT_EQ(doc.name, "");
    EXPECT_EQ(doc.position, 0u);
    EXPECT_FALSE(XmlFindNext(doc, out, false, false));
}

} // namespace
} // namespace kestrova
