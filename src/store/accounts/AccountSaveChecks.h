#pragma once
// The checks the account editor runs before it stores an account, in their
// order, each with the fixed message it shows when it fails. The first check
// that fails stops the save; a store operation that fails on the way (a broken
// link, an unreadable users.cfg) stops it too and is reported by the caller as
// a store failure rather than as a check.

#include "store/accounts/AccountRecord.h"
#include "store/accounts/RemoteAccountRecord.h"
#include "support/Status.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrova {

class StoreAccess;
class TServerSettings;

inline constexpr std::string_view kCheckCharactersMessage =
    "Please, check the entered characters. Some of the characters are not allowed.";
inline constexpr std::string_view kCheckPasswordMessage =
    "Please, check the password and confirmation.";
inline constexpr std::string_view kCheckPasswordMissingMessage =
    "Please, enter a password, or tick \"No password (log-in disabled)\".";
inline constexpr std::string_view kCheckMailboxAliasMessage =
    "Please, check the mailbox/alias. These must be filled.";
inline constexpr std::string_view kCheckMailboxDuplicityMessage =
    "Please, check the mailbox/password for duplicity.";
inline constexpr std::string_view kCheckPasswordPolicyMessage =
    "Please, check the password policy.";
inline constexpr std::string_view kCheckAliasDuplicityMessage =
    "Please, check the alias for duplicity in the current domain.";
inline constexpr std::string_view kCheckRemoteAccountMessage =
    "Please, make sure the Server, Forward To and Schedule are properly configured and set.";

// The characters a mailbox name or an alias list may hold: printable ASCII
// without the double quote, parentheses, comma, colon, angle brackets and
// backslash; a mailbox name also without ";", "[" and "]", an alias list also
// without "@".
[[nodiscard]] bool UsernameCharactersAllowed(std::string_view username);
[[nodiscard]] bool AliasCharactersAllowed(std::string_view aliases);

// Whether a stored path stays where it is put: no component that is only
// dots (and blanks, which the server's file system drops at the end of a
// name), so "..", "." and "..." cannot climb out of the directory the path is
// taken under, and no control character. Either separator counts. A path may
// still be absolute; where it is taken below a directory is the caller's rule.
[[nodiscard]] bool StoredPathConfined(std::string_view path);
// Whether every item of an alias list can name a directory below the domain's
// mail directory (the editor derives a new User's mailbox path from its first
// alias): no item made only of dots and blanks.
[[nodiscard]] bool AliasItemsConfined(std::string_view aliases);

// The password policy of the settings: at least `minimumLength` characters of
// which at least `minimumDigits` are digits. Off while the policy is off, and
// when the length is 0 or smaller than the digit count.
[[nodiscard]] bool PasswordMeetsPolicy(const TServerSettings& settings, std::string_view password);

// What the editor hands the checks.
struct AccountSaveRequest {
    const TAccountRecord* record = nullptr; // the controls written back
    std::string confirmation;               // the password confirmation (User)
    bool newAccount = false;
    // The account as it was loaded (existing accounts).
    std::string oldUsername;
    std::string oldPassword;
    std::string oldAlias;
    int32_t domainIndex = 0;
    std::string domainName;
};

enum class AccountCheck : uint8_t {
    Characters,
    PasswordConfirmation,
    MailboxAlias,
    MailboxPasswordClash,
    PasswordPolicy,
    AliasFree,
    // A User without a password (that would log in with an empty one),
    // unless AnyPassword opens it on purpose.
    PasswordMissing,
};

struct AccountCheckOutcome {
    enum class Result : uint8_t { Passed, Refused, StoreFailed };
    Result result = Result::Passed;
    AccountCheck check = AccountCheck::Characters; // the check that refused or failed
    std::string message; // Refused: the fixed message; StoreFailed: the store's reason

    bool Passed() const { return result == Result::Passed; }
};

// The checks up to and including the password policy (no store call but the
// mailbox/password clash). The character check also refuses an alias item or
// a User's mailbox path that could leave the mail directory.
AccountCheckOutcome CheckAccountBeforeSave(const AccountSaveRequest& request,
                                           const TServerSettings& settings, StoreAccess& store);
// The same checks without the mailbox/password clash, for callers that check
// many new records against each other themselves (the import).
AccountCheckOutcome CheckAccountRecord(const AccountSaveRequest& request,
                                       const TServerSettings& settings);
// The last check: a new account's aliases must be free in the domain; for an
// account whose Alias changed, the items the old list does not match must be.
AccountCheckOutcome CheckAliasesFree(const AccountSaveRequest& request, StoreAccess& store);

// Both in their order.
AccountCheckOutcome CheckAccountSave(const AccountSaveRequest& request,
                                     const TServerSettings& settings, StoreAccess& store);

// A schedule block counts as set when its count, force-dial and padding bytes
// (read as one 32-bit number) are not all zero.
[[nodiscard]] bool ScheduleBlockSet(std::string_view block);
// The global schedule file "schedule.cfg" sets a schedule when it is exactly
// one schedule block long and that block is set.
[[nodiscard]] bool GlobalScheduleSet(std::string_view scheduleFileBytes);

// A remote account needs a server, an address to forward to and a schedule
// (its own, or the global one).
[[nodiscard]] bool RemoteAccountComplete(const TRemoteAccountRecord& record, bool globalSchedule);

// The administered-domains file of a Domain Administrator: "domain.dat" in the
// mailbox directory, holding one domain name per line.
constexpr std::string_view AdministeredDomainsFileName = "domain.dat";
// Its first contents for a new Domain Administrator: its own domain (cut to
// 95 characters) on one line.
std::string InitialAdministeredDomains(std::string_view domainName);

} // namespace kestrova
