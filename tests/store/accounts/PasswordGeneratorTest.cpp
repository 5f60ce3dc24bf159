// The password generator: the length clamp, the digit placement, lower case,
// the system random source, and the policy fields it edits.

#include "store/accounts/PasswordGenerator.h"

#include "store/settings/ServerSettings.h"
#include "store/settings/SettingsFields.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <set>
#include <vector>

namespace kestrova {
namespace {

TEST(PasswordGenerator, LengthsAndDigitCounts) {
    struct Case {
        int length, digits, wantLength, wantDigits;
    };
    const Case cases[] = {
        {8, 1, 8, 1}, {8, 0, 8, 0},      {12, 5, 12, 5},   {1, 1, 1, 1},   {1, 0, 1, 0},
        {0, 1, 8, 1}, {-3, 2, 8, 2},     {63, 10, 63, 10}, {64, 1, 63, 1}, {100, 3, 63, 3},
        {4, 9, 4, 4}, {63, 200, 63, 63}, {10, -1, 10, 0},
    };
    for (const Case& c : cases) {
        // Several draws per case, so a placement that only sometimes goes
        // wrong shows up.
        for (int round = 0; round < 20; ++round) {
            const std::string p = GeneratePassword(c.length, c.digits);
            ASSERT_EQ(static_cast<int>(p.size()), c.wantLength) << c.length << "/" << c.digits;
            const auto digits =
                std::count_if(p.begin(), p.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
            EXPECT_EQ(digits, c.wantDigits) << p;
            EXPECT_TRUE(std::all_of(p.begin(), p.end(), [](char ch) {
                return (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9');
            })) << p;
        }
    }
    EXPECT_EQ(GeneratedPasswordLength(100), 63);
    EXPECT_EQ(GeneratedPasswordLength(0), 8);
}

TEST(PasswordGenerator, DrawsFromTheSystemSourceAndPlacesDigitsWhereDrawn) {
    // The system source: 200 passwords of 63 characters never repeat, and
    // every letter turns up (a constant or badly seeded source would not).
    std::set<std::string> seen;
    std::set<char> letters;
    for (int i = 0; i < 200; ++i) {
        const std::string p = GeneratePassword(63, 0);
        seen.insert(p);
        letters.insert(p.begin(), p.end());
    }
    EXPECT_EQ(seen.size(), 200u);
    EXPECT_EQ(letters.size(), 26u);

    // A scripted source: letters first, then position, digit pairs; a drawn
    // position that already holds a digit is drawn again.
    std::vector<uint32_t> script = {0,
                                    1,
                                    2,
                                    3,
                                    25,
                                    /* pos */ 4,
                                    /* digit */ 7,
                                    /* pos again */ 4,
                                    /* pos */ 0,
                                    /* digit */ 3};
    std::size_t next = 0;
    const std::string p = GeneratePassword(5, 2, [&](uint32_t bound) {
        EXPECT_LT(next, script.size());
        const uint32_t v = script.at(next++);
        EXPECT_LT(v, bound);
        return v;
    });
    EXPECT_EQ(p, "3bcd7");
    EXPECT_EQ(next, script.size());
}

TEST(PasswordGenerator, PolicyFields) {
    TServerSettings settings;
    settings.SetU8(SettingsOffset::PasswordMinimumLength, 0);
    settings.SetU8(SettingsOffset::PasswordSpecialCharacters, 0);
    settings.SetBool(SettingsOffset::PasswordPolicyActive, false);
    EXPECT_EQ(ReadPasswordPolicy(settings), (PasswordPolicy{false, 8, 1})) << "never set";
    WritePasswordPolicy(settings, {true, 12, 3});
    EXPECT_TRUE(settings.Bool(SettingsOffset::PasswordPolicyActive));
    EXPECT_EQ(settings.U8(SettingsOffset::PasswordMinimumLength), 12);
    EXPECT_EQ(settings.U8(SettingsOffset::PasswordSpecialCharacters), 3);
    EXPECT_EQ(ReadPasswordPolicy(settings), (PasswordPolicy{true, 12, 3}));
    WritePasswordPolicy(settings, {true, 6, 0});
    EXPECT_EQ(ReadPasswordPolicy(settings), (PasswordPolicy{true, 6, 0}));
}

// A disabled log-in's password: a control character first, 32 drawn
// letters and digits, different each time, and told apart from any password
// a person types.
TEST(LoginDisabledPassword, IsUnguessableAndRecognised) {
    const std::string a = LoginDisabledPassword();
    const std::string b = LoginDisabledPassword();
    EXPECT_NE(a, b);
    ASSERT_GT(a.size(), 32u);
    EXPECT_LT(static_cast<unsigned char>(a[0]), 32);
    EXPECT_LE(a.size(), 127u) << "fits the record's password field";
    EXPECT_TRUE(IsLoginDisabledPassword(a));
    for (const std::string& typed :
         {std::string(), std::string("secret"), a.substr(1), a.substr(0, a.size() - 1), a + "x"})
        EXPECT_FALSE(IsLoginDisabledPassword(typed)) << typed;
    // The drawn part comes from the random source.
    uint32_t n = 0;
    const std::string fixed = LoginDisabledPassword([&n](uint32_t bound) { return n++ % bound; });
    EXPECT_EQ(fixed.substr(fixed.size() - 32), "abcdefghijklmnopqrstuvwxyz012345");
}

} // namespace
} // namespace kestrova
