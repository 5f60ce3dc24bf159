// The hint beside a password: the policy as the save check enforces it, and
// the strength of what is typed.

#include "consolecore/PasswordHint.h"

#include "store/settings/ServerSettings.h"
#include "store/settings/SettingsFields.h"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

namespace F = SettingsOffset;

TEST(PasswordHint, StrengthFollowsLengthAndKindsOfCharacter) {
    const struct {
        const char* password;
        PasswordStrength strength;
    } cases[] = {
        {"", PasswordStrength::Empty},
        {"john", PasswordStrength::Weak},
        {"abcdefghijklmnop", PasswordStrength::Weak}, // long, one kind
        {"abcdef12", PasswordStrength::Fair},
        {"abcdefgh1234", PasswordStrength::Fair}, // long, two kinds
        {"Abcdefgh1234", PasswordStrength::Strong},
        {"a-b.c_d!e?f1", PasswordStrength::Strong},
    };
    // Length alone does not raise strength: sixteen lowercase letters stay weak. Letters with
    // digits reach fair. Adding capitals or punctuation gives strong.
    for (const auto& c : cases)
        EXPECT_EQ(RatePassword(c.password), c.strength) << c.password;
}

TEST(PasswordHint, ThePolicyIsShownAsTheSaveEnforcesIt) {
    const struct {
        bool active;
        uint8_t length, digits;
        const char* text;
    } cases[] = {
        {false, 8, 2, "No password policy is set."},
        {true, 0, 0, "No password policy is set."},
        {true, 2, 3, "No password policy is set."}, // the save ignores it too
        {true, 6, 0, "Policy: at least 6 characters."},
        {true, 1, 1, "Policy: at least 1 character, 1 of them a digit."},
        {true, 8, 2, "Policy: at least 8 characters, 2 of them digits."},
    };
    // An inactive policy or a zero length shows no policy. So does a digit count above the length,
    // as in 2 characters with 3 digits. A count of 1 takes the singular wording.
    for (const auto& c : cases) {
        TServerSettings settings;
        settings.SetBool(F::PasswordPolicyActive, c.active);
        settings.SetU8(F::PasswordMinimumLength, c.length);
        settings.SetU8(F::PasswordSpecialCharacters, c.digits);
        EXPECT_EQ(PasswordPolicyText(settings), c.text);
    }
    TServerSettings settings;
    settings.SetBool(F::PasswordPolicyActive, true);
    settings.SetU8(F::PasswordMinimumLength, 8);
    settings.SetU8(F::PasswordSpecialCharacters, 2);
    // "abcdefgh1" has nine characters but only one digit against the two required, so a second
    // sentence says it does not meet the policy.
    EXPECT_EQ(PasswordHintText(settings, "abcdefgh1"),
              "Policy: at least 8 characters, 2 of them digits.\n"
              "Strength: fair. It does not meet the policy.");
    // With two digits the policy is met, and the strength line ends without the extra sentence.
    EXPECT_EQ(PasswordHintText(settings, "abcdefgh12"),
              "Policy: at least 8 characters, 2 of them digits.\nStrength: fair.");
}

} // namespace
} // namespace kestrova
