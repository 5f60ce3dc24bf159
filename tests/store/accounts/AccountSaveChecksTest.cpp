// The checks before an account is saved: their order, their messages, which
// store questions they ask, and the remote-account and policy rules, over the
// files of a scratch installation.

#include "store/accounts/AccountSaveChecks.h"

#include "AccountBuilders.h"
#include "TestSupport.h"
#include "store/accounts/PasswordGenerator.h"
#include "store/install/Installation.h"
#include "store/install/LocalStore.h"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

using test::ScratchDir;
namespace F = SettingsOffset;

using test::List;
using test::User;

// Fixture over a scratch installation. The members are built in declaration order, so the
// directory exists before the installation opens it, and the installation exists before the store
// that reads and writes through it.
class AccountSaveChecks : public ::testing::Test {
protected:
    ScratchDir dir;
    Installation inst{dir.Path()};
    LocalStore store{inst};

    // Domains are appended first, so the accounts below can be saved by index. Index 0 is
    // "a.example" and 1 is "b.example", the mapping NewIn relies on. The first account's mailbox
    // "box" with password "pw1" and its names "taken" and "other" are what the clash cases collide
    // with.
    void SetUp() override {
        for (const char* name : {"a.example", "b.example"})
            ASSERT_TRUE(inst.Domains().AppendDomain(name));
        Save(0, User("taken;other", "box", "pw1"));
        Save(1, User("far", "farbox", "secret9"));
    }
    // Saves straight through the store, which does not run CheckAccountSave. That lets the fixture
    // plant records the checks would refuse.
    void Save(int32_t domain, const TAccountRecord& rec) {
        auto saved = store.SaveAccount(domain, rec, -1);
        ASSERT_TRUE(saved.ok()) << saved.message();
    }
    // Turns the policy on with a minimum length and the value stored in PasswordSpecialCharacters.
    // The PasswordPolicy rows show that value counting digits: "abcdefgh" fails with 1 and
    // "abcdefg1" passes.
    void Policy(int length, int digits) {
        inst.Settings().SetBool(F::PasswordPolicyActive, true);
        inst.Settings().SetU8(F::PasswordMinimumLength, static_cast<uint8_t>(length));
        inst.Settings().SetU8(F::PasswordSpecialCharacters, static_cast<uint8_t>(digits));
    }
    // For a user, the confirmation defaults to its own password, so the confirmation check passes
    // unless a case overrides it. A list gets no confirmation. Any domain index other than 0 is
    // named "b.example".
    static AccountSaveRequest NewIn(const TAccountRecord& rec, int32_t domain = 0) {
        AccountSaveRequest request;
        request.record = &rec;
        request.newAccount = true;
        request.domainIndex = domain;
        request.domainName = domain == 0 ? "a.example" : "b.example";
        if (rec.Kind() == AccountKindCode::User)
            request.confirmation = rec.User().Password();
        return request;
    }
    // Starts from a new-account request in domain 0, then records the old alias, mailbox and
    // password. The checks compare against these to decide what changed and ask the store only
    // about that.
    static AccountSaveRequest Existing(const TAccountRecord& rec, const TAccountRecord& old) {
        AccountSaveRequest request = NewIn(rec);
        request.newAccount = false;
        request.oldAlias = old.Alias();
        request.oldUsername = old.User().Username();
        request.oldPassword = old.User().Password();
        return request;
    }
};

// Every case runs against the same installation, so earlier cases must not leave state that later
// ones depend on. The order of the table shows the order of the checks: characters, confirmation,
// empty fields, mailbox clash, policy, alias, missing password.
TEST_F(AccountSaveChecks, NewAccountsStopAtTheFirstFailingCheckWithItsMessage) {
    struct Case {
        const char* what;
        TAccountRecord record;
        const char* confirmation; // nullptr: the password itself
        int policyLength;         // 0: policy off
        // Pointing at the empty string below means the case must pass; any other message means it
        // must be refused with exactly that text.
        const std::string_view* message;
    };
    const std::string_view none;
    const Case cases[] = {
        {"blank in the mailbox", User("new", "my box", "pw"), nullptr, 0, &kCheckCharactersMessage},
        {"colon in the mailbox", User("new", "a:b", "pw"), nullptr, 0, &kCheckCharactersMessage},
        {"bracket in the mailbox", User("new", "a[1]", "pw"), nullptr, 0, &kCheckCharactersMessage},
        {"Latin-1 in the mailbox", User("new", "m\xE9l", "pw"), nullptr, 0,
         &kCheckCharactersMessage},
        {"at sign in the alias", User("new@x", "nb", "pw"), nullptr, 0, &kCheckCharactersMessage},
        {"backslash in a list alias", List("li\\st"), nullptr, 0, &kCheckCharactersMessage},
        // Brackets and ";" are fine in an alias list: groups and several names.
        {"group and list in the alias", User("n1;[staff]", "nb", "pw"), nullptr, 0, &none},
        // Characters come before the confirmation.
        {"bad characters and confirmation", User("new", "a b", "pw"), "other", 0,
         &kCheckCharactersMessage},
        {"confirmation differs", User("new", "nb", "pw"), "PW", 0, &kCheckPasswordMessage},
        {"empty alias", User("", "nb", "pw"), nullptr, 0, &kCheckMailboxAliasMessage},
        {"empty mailbox", User("new", "", "pw"), nullptr, 0, &kCheckMailboxAliasMessage},
        {"list without alias", List(""), nullptr, 0, &kCheckMailboxAliasMessage},
        {"same mailbox and password as another account", User("new", "BOX", "pw1"), nullptr, 0,
         &kCheckMailboxDuplicityMessage},
        {"same mailbox, other password", User("new", "box", "pw2"), nullptr, 0, &none},
        // The policy comes before the alias check: the alias is taken too.
        {"short password", User("taken", "nb", "abc"), nullptr, 8, &kCheckPasswordPolicyMessage},
        {"policy met", User("new", "nb", "abcdefg1"), nullptr, 8, &none},
        {"taken alias", User("new;TAKEN", "nb", "pw"), nullptr, 0, &kCheckAliasDuplicityMessage},
        {"taken alias of a list", List("other"), nullptr, 0, &kCheckAliasDuplicityMessage},
        {"free list alias", List("news"), nullptr, 0, &none},
        // A user without a password would log in with an empty one.
        {"empty password", User("new", "nb", ""), nullptr, 0, &kCheckPasswordMissingMessage},
        {"empty password, any password accepted",
         [] {
             // Built in a lambda so the any-password flag can be set inside an aggregate
             // initializer. With the flag set, an empty password is not refused.
             TAccountRecord r = User("new", "nb", "");
             r.User().SetAnyPassword(true);
             return r;
         }(),
         nullptr, 0, &none},
        // A disabled log-in's password is no password a policy judges.
        {"log-in disabled under a policy", User("new", "nb", LoginDisabledPassword()), nullptr, 8,
         &none},
    };
    // The policy setting persists in the installation between iterations, so each case sets or
    // clears it. A length of 0 means the policy is switched off, not a minimum of zero.
    for (const Case& c : cases) {
        if (c.policyLength > 0)
            Policy(c.policyLength, 1);
        else
            inst.Settings().SetBool(F::PasswordPolicyActive, false);
        AccountSaveRequest request = NewIn(c.record);
        // Overriding the confirmation is the only way to make it differ from the password, as in
        // the "PW" case against "pw".
        if (c.confirmation)
            request.confirmation = c.confirmation;
        const AccountCheckOutcome outcome = CheckAccountSave(request, inst.Settings(), store);
        // A refusal must carry both the Refused result and the expected message. A case that fails
        // on an earlier check shows up as a message mismatch naming the case.
        if (c.message->empty()) {
            EXPECT_TRUE(outcome.Passed()) << c.what << ": " << outcome.message;
        } else {
            EXPECT_EQ(outcome.result, AccountCheckOutcome::Result::Refused) << c.what;
            EXPECT_EQ(outcome.message, *c.message) << c.what;
        }
    }
}

// Each case keeps the old record as the baseline, so only the difference between old and new is
// checked.
TEST_F(AccountSaveChecks, ExistingAccountsCheckOnlyWhatChanged) {
    // This account shares mailbox and password with "taken;other": it was
    // stored that way by another program, and editing anything else must not
    // be refused for it.
    const TAccountRecord old = User("mine;old", "box", "pw1");
    // Planted directly, so this account already clashes with "taken;other" on mailbox and password
    // before any case runs.
    Save(0, old);

    struct Case {
        const char* what;
        TAccountRecord record;
        const std::string_view* message;
    };
    const std::string_view none;
    const Case cases[] = {
        {"nothing changed", old, &none},
        {"mailbox changes only in case", User("mine;old", "BOX", "pw1"), &none},
        {"password changed into a clash", User("mine;old", "box", "pw1 "), &none},
        {"mailbox changed into the same pair", User("mine;old", "box2", "pw1"), &none},
        {"alias changes only in case", User("MINE;Old", "box", "pw1"), &none},
        // Only the added name is asked about: the others are the account's own.
        {"a free name added", User("mine;old;fresh", "box", "pw1"), &none},
        {"a taken name added", User("mine;old;other", "box", "pw1"), &kCheckAliasDuplicityMessage},
        {"a name dropped", User("mine", "box", "pw1"), &none},
    };
    // Only the message is compared here. Every expected refusal in this table is an alias clash.
    for (const Case& c : cases) {
        const AccountCheckOutcome outcome =
            CheckAccountSave(Existing(c.record, old), inst.Settings(), store);
        if (c.message->empty())
            EXPECT_TRUE(outcome.Passed()) << c.what << ": " << outcome.message;
        else
            EXPECT_EQ(outcome.message, *c.message) << c.what;
    }

    // The password that changes into the pair of another account clashes.
    TAccountRecord changed = User("mine;old", "box", "pw1");
    // The old password "before" makes the password count as changed. The new pair "box" with "pw1"
    // then matches the first fixture account and is asked about.
    AccountSaveRequest request = Existing(changed, User("mine;old", "box", "before"));
    EXPECT_EQ(CheckAccountSave(request, inst.Settings(), store).message,
              kCheckMailboxDuplicityMessage);
    // ... unless logins carry the domain, which tells the two apart.
    inst.Settings().SetBool(F::EmailLogin, true);
    EXPECT_TRUE(CheckAccountSave(request, inst.Settings(), store).Passed());
}

// A store that cannot answer yields StoreFailed, not Refused, with a non-empty message. The check
// named is the first one that needs the store.
TEST_F(AccountSaveChecks, AFailingStoreStopsTheSaveAsAStoreFailure) {
    // The database storage mode without a reachable library: every account
    // question fails, and that is not a refusal of the input.
    inst.Settings().SetU8(F::AccountStorageType, 2);
    const TAccountRecord rec = User("new", "nb", "pw");
    AccountCheckOutcome outcome = CheckAccountSave(NewIn(rec), inst.Settings(), store);
    EXPECT_EQ(outcome.result, AccountCheckOutcome::Result::StoreFailed);
    // For a user, the first store question is the mailbox and password clash.
    EXPECT_EQ(outcome.check, AccountCheck::MailboxPasswordClash);
    EXPECT_FALSE(outcome.message.empty());

    const TAccountRecord list = List("news");
    outcome = CheckAccountSave(NewIn(list), inst.Settings(), store);
    EXPECT_EQ(outcome.result, AccountCheckOutcome::Result::StoreFailed);
    // A list has no mailbox or password, so its first store question is whether the alias is free.
    EXPECT_EQ(outcome.check, AccountCheck::AliasFree);
}

// Each row builds fresh settings, so no row inherits another's policy. An inactive policy accepts
// even "abc" against a minimum of 8.
TEST(PasswordPolicy, LengthAndDigitsWhileActive) {
    struct Case {
        bool active;
        int length;
        int digits;
        const char* password;
        bool meets;
    } cases[] = {
        {false, 8, 1, "abc", true},      {true, 8, 1, "abc", false},
        {true, 8, 1, "abcdefgh", false}, {true, 8, 1, "abcdefg1", true},
        {true, 8, 2, "abcdefg1", false}, {true, 4, 2, "a1b2", true},
        {true, 0, 3, "", true},          {true, 2, 3, "x", true},
        {true, 3, 0, "abc", true},       {true, 3, 0, "ab", false},
    };
    // The row's fields are printed on failure, because the table has no names.
    for (const Case& c : cases) {
        TServerSettings settings;
        settings.SetBool(F::PasswordPolicyActive, c.active);
        settings.SetU8(F::PasswordMinimumLength, static_cast<uint8_t>(c.length));
        settings.SetU8(F::PasswordSpecialCharacters, static_cast<uint8_t>(c.digits));
        EXPECT_EQ(PasswordMeetsPolicy(settings, c.password), c.meets)
            << c.active << " " << c.length << " " << c.digits << " " << c.password;
    }
}

TEST(RemoteAccountCheck, ServerForwardAndAScheduleAreRequired) {
    // The baseline has all three parts set, with a single non-zero schedule byte, and counts as
    // complete without the global schedule.
    TRemoteAccountRecord full;
    full.SetServer("pop.example");
    full.SetForwardTo("me@a.example");
    std::array<uint8_t, ScheduleBlockSize> schedule{};
    schedule[0] = 1;
    full.SetSchedule(schedule);
    EXPECT_TRUE(RemoteAccountComplete(full, false));

    TRemoteAccountRecord noSchedule = full;
    noSchedule.SetSchedule({});
    EXPECT_FALSE(RemoteAccountComplete(noSchedule, false));
    // The second argument says a global schedule is set. A record with an all-zero schedule is
    // complete only then.
    EXPECT_TRUE(RemoteAccountComplete(noSchedule, true)) << "the global schedule stands in";
    // Force dial alone counts as set, as the server reads the four bytes.
    std::array<uint8_t, ScheduleBlockSize> forceDial{};
    forceDial[2] = 1;
    noSchedule.SetSchedule(forceDial);
    EXPECT_TRUE(RemoteAccountComplete(noSchedule, false));

    TRemoteAccountRecord noServer = full;
    // A server of only blanks counts as missing even when the global schedule is set, so the value
    // is judged after trimming.
    noServer.SetServer("  ");
    EXPECT_FALSE(RemoteAccountComplete(noServer, true));
    TRemoteAccountRecord noForward = full;
    noForward.SetForwardTo("");
    EXPECT_FALSE(RemoteAccountComplete(noForward, true));

    // GlobalScheduleSet takes the file's contents. It needs exactly ScheduleBlockSize bytes with
    // at least one non-zero byte; an all-zero block, a longer file and an empty file are all
    // unset.
    std::string file(ScheduleBlockSize, '\0');
    EXPECT_FALSE(GlobalScheduleSet(file));
    file[0] = 2;
    EXPECT_TRUE(GlobalScheduleSet(file));
    EXPECT_FALSE(GlobalScheduleSet(file + "x")) << "only a file of exactly one block";
    EXPECT_FALSE(GlobalScheduleSet(""));
}

TEST(AdministeredDomains, OneLineWithTheDomainCutTo95Characters) {
    // The initial contents are one CRLF-terminated line. A 120-character name is cut to 95
    // characters, giving 97 bytes with the line end.
    EXPECT_EQ(InitialAdministeredDomains("a.example"), "a.example\r\n");
    const std::string longName(120, 'd');
    EXPECT_EQ(InitialAdministeredDomains(longName), std::string(95, 'd') + "\r\n");
}

TEST(AccountPaths, NoAliasOrMailboxPathClimbsOutOfItsDirectory) {
    // Each path is paired with whether it must stay inside its directory. Dots inside a segment
    // name are allowed, and so is an empty path.
    const std::vector<std::pair<std::string, bool>> paths = {
        {"example.org\\ann\\", true},
        {"D:\\Mail\\ann\\", true}, // absolute paths are documented; where they go is mapped
        {"example.org\\....x\\", true},
        {"example.org\\a.b\\", true},
        {"", true},
        {"..\\x\\", false},
        {"example.org\\..\\..\\x\\", false},
        {"a/../../x/", false},
        {".\\x\\", false},
        {"x\\...\\", false},
        {"x\\.. \\", false},
        {"x\\a\tb\\", false},
        {"x\\a\nb\\", false},
    };
    for (const auto& [path, confined] : paths)
        EXPECT_EQ(StoredPathConfined(path), confined) << path;
    // Alias lists split on ";". Only an item made solely of dots is refused, with surrounding
    // blanks ignored as "ann; ... ;bob" shows. Slashes inside an item such as "../../x" are not
    // judged here.
    const std::vector<std::pair<std::string, bool>> aliases = {
        {"ann;bob", true}, {"../../x", true}, {"a..b", true},
        {"..", false},     {"ann;.", false},  {"ann; ... ;bob", false},
    };
    for (const auto& [list, confined] : aliases)
        EXPECT_EQ(AliasItemsConfined(list), confined) << list;
}

} // namespace
} // namespace kestrova
