// A refused account save names its field and, for the character check, the
// character at fault and where it stands.

#include "consolecore/SaveRefusal.h"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

// Each row gives the check to run, the record's username, alias and mailbox path, and the exact
// refusal expected. Positions count from 1, so the ';' of "jo;hn" stands at position 3. A control
// character is named by its code and not printed. A refused username is labelled "Mailbox", as in
// the MailboxAlias row with an empty username.
TEST(SaveRefusal, NamesTheFieldAndTheCharacter) {
    const struct {
        AccountCheck check;
        const char* username;
        const char* alias;
        const char* mailboxPath;
        RefusedField field;
        // The status is compared whole, so any change of wording in DescribeSaveRefusal must be
        // made here too.
        const char* status;
    } cases[] = {
        {AccountCheck::Characters, "jo;hn", "john", "a\\john\\", RefusedField::Username,
         "Mailbox: the character \";\" (position 3) is not allowed."},
        {AccountCheck::Characters, "john", "john;j@d", "a\\john\\", RefusedField::Alias,
         "Alias: the character \"@\" (position 7) is not allowed."},
        {AccountCheck::Characters, "john", "jo\x07hn", "a\\john\\", RefusedField::Alias,
         "Alias: the character with code 7 (position 3) is not allowed."},
        {AccountCheck::Characters, "john", "john;..", "a\\john\\", RefusedField::Alias,
         "Alias: an item made only of dots and blanks is not allowed."},
        {AccountCheck::Characters, "john", "john", "a\\..\\x", RefusedField::MailboxPath,
         "Mailbox Path: a part made only of dots, or a control character, is not allowed."},
        {AccountCheck::PasswordConfirmation, "john", "john", "", RefusedField::Confirmation,
         "Confirm Password: it differs from the password."},
        {AccountCheck::MailboxAlias, "john", " ", "", RefusedField::Alias,
         "Alias: it must be filled."},
        {AccountCheck::MailboxAlias, "", "john", "", RefusedField::Username,
         "Mailbox: it must be filled."},
        {AccountCheck::PasswordPolicy, "john", "john", "", RefusedField::Password,
         "Password: it does not meet the password policy."},
        {AccountCheck::AliasFree, "john", "john", "", RefusedField::Alias,
         "Alias: another account of the domain already answers to it."},
    };
    // A new record is built for each row, so no field set by an earlier row carries into the next.
    for (const auto& c : cases) {
        // The expected status tags any failure, which tells the rows apart.
        SCOPED_TRACE(c.status);
        TAccountRecord record;
        // The kind is set to User before User() is used for the username and mailbox path.
        record.SetKind(AccountKindCode::User);
        record.SetAlias(c.alias);
        record.User().SetUsername(c.username);
        record.User().SetMailboxPath(c.mailboxPath);
        // Every row is expected to refuse, so ASSERT_TRUE stops on an empty optional before
        // refusal-> is read.
        const auto refusal = DescribeSaveRefusal(c.check, record);
        ASSERT_TRUE(refusal.has_value());
        EXPECT_EQ(refusal->field, c.field);
        EXPECT_EQ(refusal->status, c.status);
    }
}

// DescribeDomainNameRefusal takes the typed name and whether another domain already has it, and
// the refusal always points at the Name field.
TEST(SaveRefusal, NamesWhatIsWrongWithADomainName) {
    struct Case {
        const char* typed;
        bool duplicate;
        std::string status;
    };
    // 91 is one more than the 90 characters the expected text allows.
    const std::string longName(91, 'a');
    const Case cases[] = {
        {"", false, "Domain name: it must be filled."},
        {"my domain.test", false, "Domain name: the character \" \" (position 3) is not allowed."},
        {"my_domain.test", false, "Domain name: the character \"_\" (position 3) is not allowed."},
        {"caf\x01.test", false,
         "Domain name: the character with code 1 (position 4) is not allowed."},
        {longName.c_str(), false, "Domain name: it holds 91 characters; at most 90 are allowed."},
        {"..", false, "Domain name: \".\" and \"..\" are not allowed."},
        {"taken.test", true, "Domain name: another domain already has this name."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        const DomainSaveRefusal refusal = DescribeDomainNameRefusal(c.typed, c.duplicate);
        EXPECT_EQ(refusal.field, RefusedDomainField::Name);
        EXPECT_EQ(refusal.status, c.status);
    }
    // The primary-admin refusal takes no input and points at the AdminForward field, not at Name.
    EXPECT_EQ(DescribePrimaryAdminRefusal().field, RefusedDomainField::AdminForward);
}

} // namespace
} // namespace kestrova
