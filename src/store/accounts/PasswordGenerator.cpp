/*
 * Moves the password policy between the settings bytes and a PasswordPolicy, and makes random
 * passwords. GeneratePassword fills a password with lower-case letters and swaps some positions
 * for digits. LoginDisabledPassword builds a value with a fixed prefix, which
 * IsLoginDisabledPassword recognises by prefix and length. Both generators draw from the
 * platform's secure random source unless given a function.
 */
#include "store/accounts/PasswordGenerator.h"

#include "platform/SecureRandom.h"
#include "store/settings/ServerSettings.h"
#include "store/settings/SettingsFields.h"

#include <algorithm>

namespace kestrova {

PasswordPolicy ReadPasswordPolicy(const TServerSettings& settings) {
    PasswordPolicy policy;
    policy.active = settings.Bool(SettingsOffset::PasswordPolicyActive);
    const int length = settings.U8(SettingsOffset::PasswordMinimumLength);
    const int digits = settings.U8(SettingsOffset::PasswordSpecialCharacters);
    // When both bytes are 0, the policy keeps its own length and digits; otherwise a length byte
    // of 0 becomes 8, and the PasswordSpecialCharacters byte becomes digits.
    if (length != 0 || digits != 0) {
        policy.length = length == 0 ? 8 : length;
        policy.digits = digits;
    }
    return policy;
}

void WritePasswordPolicy(TServerSettings& settings, const PasswordPolicy& policy) {
    settings.SetBool(SettingsOffset::PasswordPolicyActive, policy.active);
    // Clamping keeps each value within one byte.
    settings.SetU8(SettingsOffset::PasswordMinimumLength,
                   static_cast<uint8_t>(std::clamp(policy.length, 0, 255)));
    settings.SetU8(SettingsOffset::PasswordSpecialCharacters,
                   static_cast<uint8_t>(std::clamp(policy.digits, 0, 255)));
}

int GeneratedPasswordLength(int requested) {
    // A request of zero or less gives 8; larger requests are capped at GeneratedPasswordMaximum.
    if (requested < 1)
        return 8;
    return std::min(requested, GeneratedPasswordMaximum);
}

std::string GeneratePassword(int length, int digits, const RandomBelow& random) {
    const RandomBelow draw = random ? random : RandomBelow(platform::SecureRandomBelow);
    const int n = GeneratedPasswordLength(length);
    std::string text(static_cast<std::size_t>(n), 'a');
    for (char& c : text)
        c = static_cast<char>('a' + draw(26));
    int placed = 0;
    // A position already holding a digit is drawn again, so exactly the smaller of digits and n
    // positions end up as digits: length 6 with 2 digits gives 4 letters and 2 digits.
    while (placed < digits && placed < n) {
        const auto at = static_cast<std::size_t>(draw(static_cast<uint32_t>(n)));
        if (text[at] >= '0' && text[at] <= '9')
            continue;
        text[at] = static_cast<char>('0' + draw(10));
        ++placed;
    }
    return text;
}

namespace {

constexpr std::string_view kLoginDisabledPrefix = "\x01login-disabled:";
constexpr std::size_t kLoginDisabledRandom = 32;

} // namespace

std::string LoginDisabledPassword(const RandomBelow& random) {
    const RandomBelow draw = random ? random : RandomBelow(platform::SecureRandomBelow);
    constexpr std::string_view alphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string text(kLoginDisabledPrefix);
    for (std::size_t i = 0; i < kLoginDisabledRandom; ++i)
        text += alphabet[draw(static_cast<uint32_t>(alphabet.size())) % alphabet.size()];
    return text;
}

bool IsLoginDisabledPassword(std::string_view password) {
    // Only the length and the prefix are checked, not which characters follow.
    return password.size() == kLoginDisabledPrefix.size() + kLoginDisabledRandom &&
           password.substr(0, kLoginDisabledPrefix.size()) == kLoginDisabledPrefix;
}

} // namespace kestrova
