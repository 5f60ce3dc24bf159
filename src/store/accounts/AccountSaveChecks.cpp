/*
 * Runs the account editor's checks on a record before it is stored and reports the first one that
 * fails. CheckRecordInOrder holds the order of every check but alias freedom.
 * CheckAccountBeforeSave passes it the store, so the mailbox/password clash runs too;
 * CheckAccountRecord passes none and skips that check; CheckAccountSave adds CheckAliasesFree
 * last. A failing check gives Refused with its fixed message, a failing store call gives
 * StoreFailed with the store's reason, and a default outcome means passed. The character, path,
 * policy and schedule tests depend only on their input.
 */
#include "store/accounts/AccountSaveChecks.h"

#include "store/accounts/Groups.h"
#include "store/accounts/PasswordGenerator.h"
#include "store/install/StoreAccess.h"
#include "store/settings/ServerSettings.h"
#include "support/Strings.h"

#include <algorithm>

namespace kestrova {

namespace {

// True when every byte is printable ASCII other than the space (33 to 126) and none of `refused`;
// an empty text passes, so emptiness is left to the mailbox/alias check.
bool PrintableWithout(std::string_view text, std::string_view refused) {
    return std::all_of(text.begin(), text.end(), [refused](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b >= 33 && b <= 126 && refused.find(c) == std::string_view::npos;
    });
}

// Refused in mailbox names and alias lists alike; each caller adds its own further set in a second
// PrintableWithout pass.
constexpr std::string_view kRefusedEverywhere = "\"(),:<>\\";

// A refusal carries the check's fixed message, shown as it is.
AccountCheckOutcome Refused(AccountCheck check, std::string_view message) {
    AccountCheckOutcome outcome;
    outcome.result = AccountCheckOutcome::Result::Refused;
    outcome.check = check;
    outcome.message = std::string(message);
    return outcome;
}

// A store failure carries the store's own reason instead, so the caller can report it as a store
// failure rather than as a check.
AccountCheckOutcome StoreFailed(AccountCheck check, const std::string& reason) {
    AccountCheckOutcome outcome;
    outcome.result = AccountCheckOutcome::Result::StoreFailed;
    outcome.check = check;
    outcome.message = reason;
    return outcome;
}

} // namespace

bool StoredPathConfined(std::string_view path) {
    std::size_t start = 0;
    // Walks the components split at either separator; the `<=` lets the last component, empty
    // after a trailing separator, be examined too. Example: "mail/ ../x" holds the component " .."
    // of a blank and dots and is refused, while a component of blanks only passes because it needs
    // at least one dot.
    while (start <= path.size()) {
        std::size_t end = path.find_first_of("\\/", start);
        if (end == std::string_view::npos)
            end = path.size();
        const std::string_view part = path.substr(start, end - start);
        const bool onlyDots = !part.empty() &&
                              part.find_first_not_of(". ") == std::string_view::npos &&
                              part.find('.') != std::string_view::npos;
        if (onlyDots)
            return false;
        start = end + 1;
    }
    // Control bytes (below 32, and 127) anywhere refuse the path once its components have passed.
    return std::none_of(path.begin(), path.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b < 32 || b == 127;
    });
}

bool AliasItemsConfined(std::string_view aliases) {
    for (const std::string& item : SplitList(aliases)) {
        // Items are trimmed first: an item " .. " trims to ".." and refuses the list, while an
        // item of blanks only trims to empty and passes.
        const std::string trimmed = Trim(item);
        if (!trimmed.empty() && trimmed.find_first_not_of(". ") == std::string::npos)
            return false;
    }
    return true;
}

bool UsernameCharactersAllowed(std::string_view username) {
    return PrintableWithout(username, kRefusedEverywhere) && PrintableWithout(username, ";[]");
}

bool AliasCharactersAllowed(std::string_view aliases) {
    return PrintableWithout(aliases, kRefusedEverywhere) && PrintableWithout(aliases, "@");
}

bool PasswordMeetsPolicy(const TServerSettings& settings, std::string_view password) {
    if (!settings.IsOn(SettingsNumber::PasswordPolicyActive))
        return true;
    // The minimum digit count is read from the PasswordSpecialCharacters setting and compared
    // below with the digits 0 to 9 only.
    const std::size_t length = settings.Value(SettingsNumber::PasswordMinimumLength);
    const std::size_t digits = settings.Value(SettingsNumber::PasswordSpecialCharacters);
    // A policy that sets no length or cannot be met counts as off; example: length 6 with 8 digits
    // lets every password pass.
    if (length == 0 || length < digits)
        return true;
    const auto digitCount = static_cast<std::size_t>(std::count_if(
        password.begin(), password.end(), [](char c) { return c >= '0' && c <= '9'; }));
    // Example: length 8, digits 2: "abc12345" passes (8 characters, 5 digits), "abcdefg1" fails
    // with one digit.
    return password.size() >= length && digitCount >= digits;
}

namespace {

// The checks in their order; the mailbox/password clash only with a store.
AccountCheckOutcome CheckRecordInOrder(const AccountSaveRequest& request,
                                       const TServerSettings& settings, StoreAccess* store) {
    const TAccountRecord& record = *request.record;
    // Only a User has a mailbox name and a password; for other kinds both stay empty and every
    // test that needs them is skipped.
    const bool user = record.Kind() == AccountKindCode::User;
    const std::string alias = record.Alias();
    const std::string username = user ? record.User().Username() : std::string();
    const std::string password = user ? record.User().Password() : std::string();

    // Character and confinement tests come first, so a name that is both badly formed and blank is
    // reported as a character fault.
    if ((user && !UsernameCharactersAllowed(username)) || !AliasCharactersAllowed(alias) ||
        !AliasItemsConfined(alias) || (user && !StoredPathConfined(record.User().MailboxPath())))
        return Refused(AccountCheck::Characters, kCheckCharactersMessage);
    if (user && password != request.confirmation)
        return Refused(AccountCheck::PasswordConfirmation, kCheckPasswordMessage);
    if (Trim(alias).empty() || (user && Trim(username).empty()))
        return Refused(AccountCheck::MailboxAlias, kCheckMailboxAliasMessage);
    // The server accepts a log-in whose password equals the stored one, so
    // an empty password would let anyone in with an empty one.
    if (user && password.empty() && !record.User().AnyPassword())
        return Refused(AccountCheck::PasswordMissing, kCheckPasswordMissingMessage);
    // The clash lookup runs only when it could find something new: a new account, a mailbox name
    // that differs under SameText, or a changed password.
    if (store && user &&
        (request.newAccount || !SameText(username, request.oldUsername) ||
         password != request.oldPassword)) {
        auto clash = store->MailboxPasswordClash(username, password, alias, request.domainIndex);
        // A lookup that fails stops the checks as a store failure rather than as a refusal.
        if (!clash)
            return StoreFailed(AccountCheck::MailboxPasswordClash, clash.message());
        if (*clash)
            return Refused(AccountCheck::MailboxPasswordClash, kCheckMailboxDuplicityMessage);
    }
    // A password that disables log-in is exempt from the policy.
    if (user && !IsLoginDisabledPassword(password) && !PasswordMeetsPolicy(settings, password))
        return Refused(AccountCheck::PasswordPolicy, kCheckPasswordPolicyMessage);
    // A default outcome is Passed.
    return {};
}

} // namespace

AccountCheckOutcome CheckAccountBeforeSave(const AccountSaveRequest& request,
                                           const TServerSettings& settings, StoreAccess& store) {
    return CheckRecordInOrder(request, settings, &store);
}

AccountCheckOutcome CheckAccountRecord(const AccountSaveRequest& request,
                                       const TServerSettings& settings) {
    return CheckRecordInOrder(request, settings, nullptr);
}

AccountCheckOutcome CheckAliasesFree(const AccountSaveRequest& request, StoreAccess& store) {
    const std::string alias = request.record->Alias();
    const auto free = [&](std::string_view aliases) -> AccountCheckOutcome {
        auto result = store.IsAliasFree(request.domainName, aliases);
        if (!result)
            return StoreFailed(AccountCheck::AliasFree, result.message());
        if (!*result)
            return Refused(AccountCheck::AliasFree, kCheckAliasDuplicityMessage);
        return {};
    };
    // A new account's whole alias list goes to the store in one call.
    if (request.newAccount)
        return free(alias);
    // An Alias that matches the old one under SameText once both are trimmed needs no lookup.
    if (SameText(Trim(alias), Trim(request.oldAlias)))
        return {};
    // Only the names the account did not answer to before can clash with
    // another account; the old ones are its own.
    for (const std::string& item : SplitList(alias)) {
        if (AliasMatches(item, request.oldAlias, nullptr))
            continue;
        if (AccountCheckOutcome outcome = free(item); !outcome.Passed())
            return outcome;
    }
    return {};
}

AccountCheckOutcome CheckAccountSave(const AccountSaveRequest& request,
                                     const TServerSettings& settings, StoreAccess& store) {
    AccountCheckOutcome outcome = CheckAccountBeforeSave(request, settings, store);
    if (!outcome.Passed())
        return outcome;
    return CheckAliasesFree(request, store);
}

bool ScheduleBlockSet(std::string_view block) {
    // Fewer than four bytes count as unset; beyond the first four, no byte is examined.
    return block.size() >= 4 &&
           std::any_of(block.begin(), block.begin() + 4, [](char c) { return c != '\0'; });
}

bool GlobalScheduleSet(std::string_view scheduleFileBytes) {
    // Any other length, an empty text included, sets no global schedule.
    return scheduleFileBytes.size() == ScheduleBlockSize && ScheduleBlockSet(scheduleFileBytes);
}

bool RemoteAccountComplete(const TRemoteAccountRecord& record, bool globalSchedule) {
    const auto schedule = record.Schedule();
    const std::string_view block(reinterpret_cast<const char*>(schedule.data()), schedule.size());
    // Server and Forward To count only when they are not blank after trimming; the account's own
    // schedule is needed only while no global one is set.
    return !Trim(record.Server()).empty() && !Trim(record.ForwardTo()).empty() &&
           (globalSchedule || ScheduleBlockSet(block));
}

std::string InitialAdministeredDomains(std::string_view domainName) {
    // Example: a 100-character name gives its first 95 characters and CRLF, 97 bytes; a shorter
    // name is kept whole.
    return std::string(domainName.substr(0, 95)) + "\r\n";
}

} // namespace kestrova
