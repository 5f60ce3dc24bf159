/*
 * Builds the password hint from two independent parts: a policy sentence read from the server
 * settings, and a strength rating computed only from the typed characters. PasswordHintText joins
 * them and then asks PasswordMeetsPolicy separately, so the rating alone does not decide whether
 * the policy sentence is added.
 */
#include "consolecore/PasswordHint.h"

#include "store/accounts/AccountSaveChecks.h"
#include "store/settings/ServerSettings.h"
#include "store/settings/SettingsFields.h"

namespace kestrova {

PasswordStrength RatePassword(std::string_view password) {
    if (password.empty())
        return PasswordStrength::Empty;
    bool lower = false, upper = false, digit = false, other = false;
    // Any byte that is not an ASCII letter or digit, including each byte of a multi-byte
    // character, counts as "other".
    for (const char ch : password) {
        if (ch >= 'a' && ch <= 'z')
            lower = true;
        else if (ch >= 'A' && ch <= 'Z')
            upper = true;
        else if (ch >= '0' && ch <= '9')
            digit = true;
        else
            other = true;
    }
    // Example: "abcdefgh1" is 9 characters of two kinds (lower case, digit), so Fair; even 12 such
    // characters stay Fair until a third kind appears.
    const int kinds = int{lower} + int{upper} + int{digit} + int{other};
    if (password.size() >= 12 && kinds >= 3)
        return PasswordStrength::Strong;
    if (password.size() >= 8 && kinds >= 2)
        return PasswordStrength::Fair;
    return PasswordStrength::Weak;
}

std::string PasswordPolicyText(const TServerSettings& settings) {
    // Both counts are single bytes of the settings record, so each lies in 0..255.
    const int length = settings.U8(SettingsOffset::PasswordMinimumLength);
    const int digits = settings.U8(SettingsOffset::PasswordSpecialCharacters);
    // The same conditions under which the save check enforces the policy.
    if (!settings.Bool(SettingsOffset::PasswordPolicyActive) || length == 0 || length < digits)
        return "No password policy is set.";
    std::string text =
        "Policy: at least " + std::to_string(length) + (length == 1 ? " character" : " characters");
    // A zero count adds nothing, so length 1 with no required count reads "Policy: at least 1
    // character.".
    if (digits > 0)
        text +=
            ", " + std::to_string(digits) + (digits == 1 ? " of them a digit" : " of them digits");
    return text + ".";
}

std::string PasswordHintText(const TServerSettings& settings, std::string_view password) {
    std::string text = PasswordPolicyText(settings) + "\n";
    switch (RatePassword(password)) {
    case PasswordStrength::Empty:
        text += "Strength: none, the password is empty.";
        break;
    case PasswordStrength::Weak:
        text += "Strength: weak.";
        break;
    case PasswordStrength::Fair:
        text += "Strength: fair.";
        break;
    case PasswordStrength::Strong:
        text += "Strength: strong.";
        break;
    }
    // The verdict comes from PasswordMeetsPolicy, not from the rating above, so this sentence can
    // follow any of the four ratings.
    if (!PasswordMeetsPolicy(settings, password))
        text += " It does not meet the policy.";
    return text;
}

} // namespace kestrova
