#pragma once
// The password generator of the account editor and the password policy it
// edits (three fields of the settings record: whether the policy is on, the
// minimum length and the minimum number of digits).

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace kestrova {

class TServerSettings;

struct PasswordPolicy {
    bool active = false;
    int length = 8; // the generator's length and the policy's minimum length
    int digits = 1; // the generator's digit count and the policy's minimum digits
    friend bool operator==(const PasswordPolicy&, const PasswordPolicy&) = default;
};

// The longest password the generator makes.
inline constexpr int GeneratedPasswordMaximum = 63;

// The policy as the generator dialog shows it: a record that never had one
// (length 0) shows the length 8 and one digit.
PasswordPolicy ReadPasswordPolicy(const TServerSettings& settings);
// Stores the three fields (length and digits cut to 0..255).
void WritePasswordPolicy(TServerSettings& settings, const PasswordPolicy& policy);

// The length the generator uses: 8 below 1, at most 63.
int GeneratedPasswordLength(int requested);

// A draw in [0, bound); the default is the system's cryptographic source.
using RandomBelow = std::function<uint32_t(uint32_t bound)>;

// `length` (clamped as above) random lower-case letters, of which `digits`
// distinct random positions hold random digits instead (every position when
// `digits` is at least the length).
std::string GeneratePassword(int length, int digits, const RandomBelow& random = {});

// The password of a User whose log-in the administrator disabled ("No
// password (log-in disabled)", `account add/set --no-password`). The server
// accepts a log-in only when the password given equals the stored one
// exactly (or AnyPassword is set), so the stored value is one nobody can
// give: it starts with a control character no mail client sends and
// carries 32 letters and digits from the system's cryptographic source that
// are never shown. Each call makes a new one, so two such accounts never share
// a mailbox/password pair.
std::string LoginDisabledPassword(const RandomBelow& random = {});
// Whether a stored password is one made by LoginDisabledPassword.
[[nodiscard]] bool IsLoginDisabledPassword(std::string_view password);

} // namespace kestrova
