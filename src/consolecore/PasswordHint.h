#pragma once
// The hint the account editor shows beside a password: what the password
// policy of the settings asks for, and how strong the typed password looks.

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrova {

class TServerSettings;

enum class PasswordStrength : uint8_t { Empty, Weak, Fair, Strong };

// Rated by length and by how many kinds of character it mixes (lower case,
// upper case, digits, others): Strong from 12 characters of three kinds,
// Fair from 8 characters of two kinds, Weak below that.
PasswordStrength RatePassword(std::string_view password);

// "Policy: at least 8 characters, 2 of them digits." or "No password policy
// is set."
std::string PasswordPolicyText(const TServerSettings& settings);

// The policy, then the strength of `password` and, when the policy refuses
// it, that it does not meet the policy.
std::string PasswordHintText(const TServerSettings& settings, std::string_view password);

} // namespace kestrova
