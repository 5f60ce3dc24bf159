// Saving over a settings.cfg another program changed: a field this console
// changed goes over theirs, every other field keeps theirs; the ETRN list moves
// as one. Offsets are written out here, not taken from the field table.

#include "consolecore/SettingsMerge.h"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

constexpr std::size_t kSize = 20344;

std::string Put(std::string record, std::size_t at, std::string_view bytes) {
    record.replace(at, bytes.size(), bytes);
    return record;
}

TEST(SettingsMerge, TakesTheFieldsThisConsoleChangedAndKeepsTheRest) {
    std::string base(kSize, '\0');
    base = Put(base, 0, "\x09old.test"); // host name, a short string at 0
    base = Put(base, 1024, "\x6e\x00");  // POP3 port 110 at 1024
    struct Case {
        const char* what;
        std::string ours;
        std::string theirs;
        std::string want;
    };
    const Case cases[] = {
        {"only ours changed the host name", Put(base, 0, "\x09new.test"), base,
         Put(base, 0, "\x09new.test")},
        {"only theirs changed the port", base, Put(base, 1024, "\x5a\x04"),
         Put(base, 1024, "\x5a\x04")},
        {"each changed another field", Put(base, 0, "\x09new.test"), Put(base, 1024, "\x5a\x04"),
         Put(Put(base, 0, "\x09new.test"), 1024, "\x5a\x04")},
        // A field is taken whole: their shorter name never shows through ours.
        {"both changed the host name", Put(base, 0, "\x09new.test"), Put(base, 0, "\x05x.org"),
         Put(base, 0, "\x09new.test")},
        // The ETRN count at 4836 and the entries from 4840 are one field.
        {"theirs added an ETRN entry", base,
         Put(Put(base, 4836, std::string("\x01\x00\x00\x00", 4)), 4840, "\x07mx.test"),
         Put(Put(base, 4836, std::string("\x01\x00\x00\x00", 4)), 4840, "\x07mx.test")},
        {"both changed the ETRN list", Put(base, 4840 + 128, "\x04mine"),
         Put(Put(base, 4836, std::string("\x01\x00\x00\x00", 4)), 4840, "\x07mx.test"),
         Put(base, 4840 + 128, "\x04mine")},
    };
    for (const Case& c : cases) {
        const std::string merged = MergeSettingsRecords(base, c.ours, c.theirs);
        EXPECT_TRUE(merged == c.want) << c.what;
    }
    EXPECT_TRUE(MergeSettingsRecords(base, base, base.substr(1)).empty());
}

} // namespace
} // namespace kestrova
