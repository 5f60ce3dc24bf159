#include "consolecore/LocalUserImport.h"

#include "consolecore/SettingsSession.h"
#include "store/accounts/AccountEditorRules.h"
#include "store/accounts/AccountSaveChecks.h"
#include "store/accounts/MailboxClashIndex.h"
#include "store/accounts/PasswordGenerator.h"
#include "store/install/Installation.h"
#include "store/install/StoreAccess.h"
#include "store/templates/Templates.h"
#include "support/Notifier.h"
#include "support/Strings.h"

#include <algorithm>
#include <optional>

namespace kestrova {

namespace {

constexpr int kImportedPasswordLength = 16;

// Passwd texts are UTF-8; the store holds Latin-1. A character Latin-1 has
// no place for becomes "?".
std::string StoreText(std::string_view utf8) {
    if (auto latin1 = Utf8ToLatin1(utf8))
        return *latin1;
    std::string out;
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80)
            out.push_back(c);
        else if ((byte & 0xC0) == 0xC0)
            out.push_back('?');
    }
    return out;
}

// The editor's checks of one new account in their order, the mailbox/password
// clash answered by `mailboxes` instead of a scan of every domain's users.cfg
// per account; the outcome is the one CheckAccountSave gives.
AccountCheckOutcome CheckImportedUser(const AccountSaveRequest& request,
                                      const TServerSettings& settings, StoreAccess& store,
                                      MailboxClashIndex& mailboxes) {
    AccountCheckOutcome outcome = CheckAccountRecord(request, settings);
    // Every check before the password policy comes before the clash.
    if (!outcome.Passed() && outcome.check != AccountCheck::PasswordPolicy)
        return outcome;
    const TAccountRecord& record = *request.record;
    const auto clash =
        mailboxes.Clash(record.User().Username(), record.User().Password(), record.Alias());
    if (!clash)
        return {AccountCheckOutcome::Result::StoreFailed, AccountCheck::MailboxPasswordClash,
                clash.message()};
    if (*clash)
        return {AccountCheckOutcome::Result::Refused, AccountCheck::MailboxPasswordClash,
                std::string(kCheckMailboxDuplicityMessage)};
    if (!outcome.Passed())
        return outcome;
    return CheckAliasesFree(request, store);
}

} // namespace

TAccountRecord PrepareImportedUser(const TAccountRecord& start, std::string_view domain,
                                   const platform::LocalUser& user, bool ntPassword,
                                   std::string_view password) {
    TAccountRecord record = start;
    record.SetKindOf(AccountKind::User);
    record.User().SetUseNTPassword(ntPassword);
    record.SetNameComment(StoreText(user.fullName));
    const std::string alias = LowerCase(StoreText(user.logonName));
    record.SetAlias(alias);
    record.User().SetUsername(alias);
    record.User().SetMailboxPath(DefaultMailboxPath(domain, alias));
    record.User().SetPassword(password);
    return record;
}

LocalUserImportResult ImportLocalUsers(Installation& installation, StoreAccess& store,
                                       Notifier& notifier, bool remote, int32_t domainIndex,
                                       const std::vector<platform::LocalUser>& users,
                                       bool ntPassword) {
    LocalUserImportResult result;
    const std::string domain = installation.Domains().GetDomainName(domainIndex);
    // The template is read once for the whole import.
    const TAccountRecord start = NewAccountRecord(installation, AccountKind::User);
    const PasswordPolicy policy = ReadPasswordPolicy(installation.Settings());
    const std::string_view storeError = remote ? SessionText::RemoteError : SessionText::FileError;
    // The mailbox names and passwords of a local installation are read once
    // for the whole import, and each account made is counted in; over the
    // link the server answers every check itself.
    std::optional<MailboxClashIndex> mailboxes;
    if (!remote)
        mailboxes.emplace(installation, domainIndex);
    for (const platform::LocalUser& user : users) {
        // Nobody is told this password: it only has to be strong and pass the
        // policy, so it is never shorter than 16 characters.
        const std::string password = GeneratePassword(
            std::max({policy.length, policy.digits, kImportedPasswordLength}), policy.digits);
        TAccountRecord record = PrepareImportedUser(start, domain, user, ntPassword, password);
        const auto free = store.IsAliasFree(domain, record.Alias());
        if (!free.ok()) {
            notifier.Message(NoticeKind::Error, storeError);
            ++result.refused;
            continue;
        }
        if (!*free) {
            ++result.present;
            continue;
        }
        AccountSaveRequest request;
        request.record = &record;
        request.confirmation = password;
        request.newAccount = true;
        request.domainIndex = domainIndex;
        request.domainName = domain;
        const AccountCheckOutcome outcome =
            mailboxes ? CheckImportedUser(request, installation.Settings(), store, *mailboxes)
                      : CheckAccountSave(request, installation.Settings(), store);
        if (!outcome.Passed()) {
            notifier.Message(outcome.result == AccountCheckOutcome::Result::Refused
                                 ? NoticeKind::Warning
                                 : NoticeKind::Error,
                             outcome.result == AccountCheckOutcome::Result::Refused
                                 ? std::string_view(outcome.message)
                                 : storeError);
            ++result.refused;
            continue;
        }
        const auto saved = store.SaveAccount(domainIndex, record, -1);
        if (!saved.ok()) {
            notifier.Message(NoticeKind::Error, storeError);
            ++result.refused;
            continue;
        }
        if (mailboxes)
            mailboxes->Add(record);
        result.created.push_back(record.Alias());
    }
    return result;
}

} // namespace kestrova
