// The numbers of the "Service Settings" dialog and the header/footer tags
// file: the store rules (0 stores the default, low bytes kept), the all-or-
// nothing check of the performance numbers, and the five lines of tags.dat.

#include "store/settings/ServiceSettingsRules.h"

#include "store/settings/HeaderFooterTags.h"
#include "store/settings/ServerSettings.h"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

int64_t NumberOf(const TServerSettings& s, std::string_view field) {
    return s.Number(*FindSettingsField(field));
}

TEST(ServiceSettingsRules, StoresZeroAsTheDefaultAndKeepsTheLowBytes) {
    struct Case {
        const char* field;
        const char* text;
        int64_t stored;
    };
    const Case cases[] = {
        {"MaxHopEdit", "0", 20},          {"MaxHopEdit", "300", 44},
        {"MaxHopEdit", "", 20},           {"MaxHopEdit", "7", 7},
        {"MaxBadEdit", "0", 8},           {"MaxBadEdit", "", 8},
        {"UndeliverableAfter", "0", 4},   {"UndeliverableWarningEdit", "0", 8},
        {"MaxRecEdit", "0", 0},           {"MaxRecEdit", "65537", 1},
        {"MaxConnections", "", 0},        {"SMTPOut", "0", 0},
        {"SMTPOut", " 12 ", 12},          {"ControlIn", "65541", 5},
        {"DNSTimeout", "261", 5},         {"SessTimeOut", "+600", 600},
        {"OutgoingPacketEdit", "-1", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.field) + " \"" + c.text + "\"");
        TServerSettings settings;
        const ServiceEntry entry{c.field, c.text};
        ASSERT_TRUE(StoreServiceNumbers(settings, {&entry, 1}).ok());
        EXPECT_EQ(NumberOf(settings, c.field), c.stored);
    }
}

TEST(ServiceSettingsRules, ARefusedEntryStoresNothingAndNamesItsField) {
    struct Case {
        const char* field;
        const char* text;
        const char* named;
    };
    const Case cases[] = {
        {"SMTPOut", "", "SMTP Max Client Channels:"},
        {"BackLog", "12a", "Listen Back Log:"},
        {"SessTimeOut", "4294967296", "Session Inactivity Timeout (Sec):"},
        {"DNSTimeout", "-", "DNS Query Timeout (Sec):"},
        // The other numbers accept an empty entry, but no text.
        {"MaxHopEdit", "x", "Max SMTP Hop Count:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.field) + " \"" + c.text + "\"");
        TServerSettings settings;
        settings.SetNumber(*FindSettingsField("MaxHopEdit"), 33);
        const TServerSettings before = settings;
        // Entries before and after the bad one are not stored either.
        const ServiceEntry entries[] = {
            {"MaxRecEdit", "77"}, {c.field, c.text}, {"POP3Out", "9"}, {"MaxBadEdit", "0"}};
        const Status status = StoreServiceNumbers(settings, entries);
        ASSERT_FALSE(status.ok());
        EXPECT_NE(status.message().find(c.named), std::string::npos) << status.message();
        EXPECT_TRUE(settings.Bytes() == before.Bytes());
    }
}

TEST(HeaderFooterTags, ReadsTheFiveLinesAndTheDefaults) {
    // A missing file: Local To Remote and Remote To Remote.
    EXPECT_EQ(ParseHeaderFooterTags(std::nullopt), (HeaderFooterTags{"", "", "", "", 10}));
    // An empty file: no direction.
    EXPECT_EQ(ParseHeaderFooterTags(""), (HeaderFooterTags{"", "", "", "", 0}));
    struct Case {
        const char* bytes;
        HeaderFooterTags tags;
    };
    const Case cases[] = {
        {"c:\\h.txt\r\nc:\\f.txt\r\nkeep three\r\nkeep four\r\n5\r\n",
         {"c:\\h.txt", "c:\\f.txt", "keep three", "keep four", 5}},
        // Trimmed, comments removed, byte 255 ends a line, line 5's leading number.
        {"  h # note\nf\xffthree\nfour // x\n12abc\n", {"h", "f", "three", "four", 12}},
        {"h\nf\n", {"h", "f", "", "", 0}},
        {"h\nf\n\n\nnone\n", {"h", "f", "", "", 0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseHeaderFooterTags(c.bytes), c.tags) << c.bytes;
    // Lines 3 and 4 are kept up to 255 characters.
    const std::string longLine(300, 'x');
    const HeaderFooterTags cut =
        ParseHeaderFooterTags("h\nf\n" + longLine + "\n" + longLine + "\n3");
    EXPECT_EQ(cut.line3, std::string(255, 'x'));
    EXPECT_EQ(cut.line4, std::string(255, 'x'));
}

TEST(HeaderFooterTags, WritesFiveCrLfLinesThatReadBackTheSame) {
    const HeaderFooterTags none = ParseHeaderFooterTags(std::nullopt);
    EXPECT_EQ(FormatHeaderFooterTags(none), "\r\n\r\n\r\n\r\n10\r\n");
    const HeaderFooterTags tags{"c:\\mail\\header.txt", "/srv/footer.txt", "third line",
                                "fourth \xe9", 15};
    const std::string bytes = FormatHeaderFooterTags(tags);
    EXPECT_EQ(bytes,
              "c:\\mail\\header.txt\r\n/srv/footer.txt\r\nthird line\r\nfourth \xe9\r\n15\r\n");
    EXPECT_EQ(ParseHeaderFooterTags(bytes), tags);
}

} // namespace
} // namespace kestrova
