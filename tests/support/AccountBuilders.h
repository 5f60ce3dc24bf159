#pragma once
// Account records built through the record's own setters, for tests that need
// a user or a mailing list to store and need no particular bytes.

#include "store/accounts/AccountRecord.h"

#include <string>

namespace kestrova::test {

// A user with its mailbox, password and, when given, mailbox path.
inline TAccountRecord User(const std::string& alias, const std::string& mailbox,
                           const std::string& password, const std::string& mailboxPath = {}) {
    TAccountRecord rec;
    rec.SetKind(AccountKindCode::User);
    rec.SetAlias(alias);
    rec.User().SetUsername(mailbox);
    rec.User().SetPassword(password);
    if (!mailboxPath.empty())
        rec.User().SetMailboxPath(mailboxPath);
    return rec;
}

// A mailing list with, when given, its owner.
inline TAccountRecord List(const std::string& alias, const std::string& owner = {}) {
    TAccountRecord rec;
    rec.SetKindOf(AccountKind::MailingList);
    rec.SetAlias(alias);
    if (!owner.empty())
        rec.MailingList().SetOwner(owner);
    return rec;
}

} // namespace kestrova::test
