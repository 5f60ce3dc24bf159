// default.ini: how its lines fill the account and domain templates, and how a
// new domain and a new account of each kind start from them.

#include "store/templates/Templates.h"

#include "TestSupport.h"
#include "store/accounts/AccountEditorRules.h"
#include "store/domains/DomainOperations.h"
#include "store/install/Installation.h"
#include "store/settings/SettingsFields.h"

#include <functional>
#include <gtest/gtest.h>

namespace kestrova {
namespace {

using test::ScratchDir;

TEST(Templates, AccountKeys) {
    struct Case {
        std::string text;
        std::function<bool(const TAccountRecord&)> check;
        const char* what;
    };
    auto user = [](const TAccountRecord& r) {
        return r.User();
    };
    // Each case parses its text on its own. MailboxType 1 is stored as 2 and 2 as 1, while an
    // unknown 7 leaves the default 0. IMAP4 writes the same field as given, so in "IMAP4=2" then
    // "MailboxType=0" the later line leaves 0.
    const Case cases[] = {
        {"mailboxtype = 1", [&](auto& r) { return user(r).MailboxType() == 2; },
         "MailboxType 1 is IMAP, stored 2"},
        {"MailboxType=2", [&](auto& r) { return user(r).MailboxType() == 1; }, "2 is IMAP & POP3"},
        {"MailboxType=7", [&](auto& r) { return user(r).MailboxType() == 0; },
         "unknown: unchanged"},
        {"IMAP4=1", [&](auto& r) { return user(r).MailboxType() == 1; }, "IMAP4 as given"},
        {"IMAP4=2\r\nMailboxType=0", [&](auto& r) { return user(r).MailboxType() == 0; },
         "the later line wins"},
        {"UserType=2\nUserType=3",
         [&](auto& r) {
             // UserType=2 and then UserType=3 ends with both administrator flags set and
             // self-configuration clear, because each UserType line only adds flags.
             return user(r).DomainAdministrator() && user(r).Administrator() &&
                    !user(r).SelfConfigurable();
         },
         "UserType never clears a flag"},
        {"ServicesAccessWebMail=0",
         [&](auto& r) { return user(r).Restrictions() == UserRestriction::NoWebMail; },
         "access 0 sets the no-Web-Mail bit"},
        {"ServicesAccessWebMail=1", [&](auto& r) { return user(r).Restrictions() == 0; },
         "access 1 leaves it"},
        {"ServicesAccessWebMail=\nServicesAccessSMTP=5",
         [&](auto& r) { return user(r).Restrictions() == UserRestriction::NoSMTP; },
         "an empty value is ignored"},
        {"LocalMailOnly=1\nServicesAccessIM=0",
         [&](auto& r) {
             // For ServicesAccess* keys, 1 leaves a restriction clear, while 0 or 5 set it, and an
             // empty value skips the line. Bits from different keys OR together, as the two flags
             // here show.
             return user(r).Restrictions() ==
                    (UserRestriction::OnlyLocalDomains | UserRestriction::NoInstantMessaging);
         },
         "bits add up"},
        {"ExpiresIfInactive=30", [&](auto& r) { return user(r).ExpirationDays() == 1966080u; },
         "inactivity days in the high half"},
        {"NumberSendLimit=70000", [&](auto& r) { return user(r).NumberSendLimit() == 4464; },
         "a 16-bit field keeps the number modulo 65536"},
        {"MaxMessageSize=10 kB", [&](auto& r) { return user(r).MaxMessageSize() == 10; },
         "digits up to the first other character"},
        {"MaxMessageSize=ten", [&](auto& r) { return user(r).MaxMessageSize() == 0; },
         "letters only count as 0"},
        {"LimitMailboxSizeValue=$400\nDeleteMailOlderValue=0x1F\nMegabyteSendLimit=-1",
         [&](auto& r) {
             // A "$" or "0x" prefix reads hexadecimal, so $400 is 1024 and 0x1F is 31. A 16-bit
             // field keeps the value modulo 65536: -1 becomes 65535 and 70000 becomes 70000 −
             // 65536 = 4464. Digits stop at the first other character, so "10 kB" is 10 and "ten"
             // is 0. ExpiresIfInactive puts days in the high 16 bits: 30 × 65536 = 1966080.
             return user(r).MailboxLimit() == 1024 && user(r).DeleteOlderDays() == 31 &&
                    user(r).MBSendLimit() == 65535;
         },
         "hexadecimal and signs"},
        {"RespondWithFile=reply.txt",
         [&](auto& r) {
             // Keys match by whole name, so RespondWithFile sets only the file and leaves
             // RespondMode at 0. Responder and RespondWith write the same mode, and the later line
             // wins.
             return user(r).ResponderFile() == "reply.txt" && user(r).RespondMode() == 0;
         },
         "RespondWithFile is not RespondWith"},
        {"Responder=2\nRespondWith=1", [&](auto& r) { return user(r).RespondMode() == 1; },
         "the later of the pair wins"},
        {"SpamFilter=1", [](auto& r) { return r.AntiSpamFilter() == 2; }, "spam filter on is 2"},
        {"AntiSpamIndex=7\nSpamFilter=0", [](auto& r) { return r.AntiSpamFilter() == 7; },
         "SpamFilter 0 leaves the index"},
        {"AllowSelfConfiguration=2\nLimitMailboxSize=1\nNTPassword=1",
         [&](auto& r) {
             // A flag becomes true only for the value 1, so AllowSelfConfiguration=2 stays false.
             // SpamFilter=1 stores 2 in the shared AntiSpamFilter, while SpamFilter=0 keeps an
             // index set before it, such as 7.
             return !user(r).SelfConfigurable() && user(r).LimitMailbox() &&
                    user(r).UseNTPassword();
         },
         "flags are 1 only for 1"},
        {"IncomingCopy =   copy   of   all  @x.test  ",
         [&](auto& r) { return user(r).IncomingCopy() == "copy of all @x.test"; },
         "blanks collapse and trim"},
        {"NTPasswordValue=" + std::string(200, 'n'),
         [&](auto& r) { return user(r).NTAccount() == std::string(118, 'n'); },
         "texts are cut to the field"},
        {"SpamFolderMode=2 # use it\n/* XEnvelopeTo=1 */ NoMailingList=1 // x",
         [&](auto& r) {
             return user(r).SpamFolderMode() == 2 && !user(r).AddXEnvelopeTo() &&
                    user(r).NoMailingList();
         },
         "comments go first"},
        {"ValidityWarningFile=a=b",
         [&](auto& r) { return user(r).ExpirationNotificationFile() == "a=b"; },
         "the value runs past a second ="},
        {"Bogus=1\nno equals sign\n=5\nOutgoingCopy", [](auto& r) { return r == TAccountRecord(); },
         "unknown and malformed lines set nothing"},
    };
    // For every case, the domain template must stay default, so no account key spills into it. The
    // last case mixes an unknown key, a line without "=", an empty key and a bare key, and it must
    // leave the account untouched too.
    for (const Case& c : cases) {
        const Templates t = ParseTemplates(c.text);
        EXPECT_TRUE(c.check(t.account)) << c.what << ": " << c.text;
        EXPECT_EQ(t.domain, TDomainConfig()) << c.what;
    }
}

// AdministratorAlias keeps its whole value, ";" included. The AddministratorEmail line sets the
// admin forward, and the later AdministratorEmail line does not change it, as want shows.
// DomainAdminLimit=65537 keeps 65537 − 65536 = 1. The "# kB" is stripped as a comment.
TEST(Templates, DomainKeys) {
    const Templates t = ParseTemplates("AdministratorAlias=postmaster;abuse\r\n"
                                       "AddministratorEmail=boss@x.test\r\n"
                                       "AdministratorEmail=wrong@x.test\r\n"
                                       "InfoToAdmin=1\r\n"
                                       "ForwardUnknown=1\r\nForwardUnknownTo=catch@x.test\r\n"
                                       "DomainAdminLimit=65537\r\n"
                                       "DomainDiskQuota=1000 # kB\r\n"
                                       "DomainMailboxSize=2000\r\nDomainMBLimit=30\r\n"
                                       "DomainNumberLimit=40\r\nDomainMaxMessageSize=50\r\n");
    // want starts from a default config and applies exactly the expected setters, so any extra
    // field the parser filled would break the equality.
    TDomainConfig want;
    want.SetDefaultAlias("postmaster;abuse");
    want.SetAdminForward("boss@x.test");
    want.SetInfoToAdmin(true);
    want.SetForwardUnknown(true);
    want.SetForwardUnknownTo("catch@x.test");
    want.SetAccountLimit(1);
    want.SetDiskQuota(1000);
    want.SetUserMailboxSize(2000);
    want.SetUserMBSendLimit(30);
    want.SetUserNumberSendLimit(40);
    want.SetUserMaxMessageSize(50);
    EXPECT_EQ(t.domain, want);
    EXPECT_EQ(t.account, TAccountRecord()) << "domain keys touch no account field";
}

// dir is declared before inst, and members are built in that order, so dir.Path() exists when inst
// is constructed. SetDefaults switches the UseAccountDefaults setting, which decides whether
// default.ini is applied at all.
class TemplateInstallation : public ::testing::Test {
protected:
    ScratchDir dir;
    Installation inst{dir.Path()};
    void SetDefaults(bool on) { inst.Settings().SetOn(SettingsNumber::UseAccountDefaults, on); }
};

// The shared AntiSpamFilter part reaches every kind. The User-only values reach only User, where
// MailboxType=1 again lands as 2. For each other kind, resetting the spam value to 0 must give
// back the kind's plain defaults.
TEST_F(TemplateInstallation, NewAccountsOfEveryKind) {
    dir.Write("default.ini", "MailboxType=1\r\nLimitMailboxSize=1\r\nLimitMailboxSizeValue=5000\r\n"
                             "SpamFilter=1\r\nRespondWithFile=r.txt\r\nNTPasswordValue=dom\r\n");
    SetDefaults(true);
    for (const AccountKindInfo& info : AccountKindTable()) {
        TAccountRecord plain;
        SetNewAccountDefaults(plain, info.kind);
        TAccountRecord made = NewAccountRecord(inst, info.kind);
        EXPECT_EQ(made.KindOf(), info.kind) << info.name;
        EXPECT_EQ(made.AntiSpamFilter(), 2) << info.name << ": the shared part comes along";
        if (info.kind == AccountKind::User) {
            EXPECT_EQ(made.User().MailboxType(), 2);
            EXPECT_TRUE(made.User().LimitMailbox());
            EXPECT_EQ(made.User().MailboxLimit(), 5000);
            EXPECT_EQ(made.User().ResponderFile(), "r.txt");
            EXPECT_EQ(made.User().NTAccount(), "dom");
            continue;
        }
        // Every other byte is the kind's own default: no User value lands in
        // another kind's fields (a List's CopyToOwner shares the User's
        // password bytes, a Catalog's file name the user name).
        made.SetAntiSpamFilter(0);
        EXPECT_EQ(made, plain) << info.name;
    }
    // A false third argument skips the template even with the setting on. Turning the setting off
    // also skips it. In both cases MailboxType stays 0 rather than becoming 2.
    EXPECT_EQ(NewAccountRecord(inst, AccountKind::User, false).User().MailboxType(), 0)
        << "--no-template";
    SetDefaults(false);
    EXPECT_EQ(NewAccountRecord(inst, AccountKind::User).User().MailboxType(), 0)
        << "the flag is off";
}

// Nothing is cached: each NewAccountRecord call reads default.ini again, so a rewrite shows up in
// the next record. A missing file, or one a byte over TemplateFileMaximum, yields the plain
// defaults.
TEST_F(TemplateInstallation, TheFileIsReadAtEveryUse) {
    SetDefaults(true);
    TAccountRecord plain;
    SetNewAccountDefaults(plain, AccountKind::User);
    EXPECT_EQ(NewAccountRecord(inst, AccountKind::User), plain) << "no default.ini";
    dir.Write("default.ini", "MaxMessageSize=10\n");
    EXPECT_EQ(NewAccountRecord(inst, AccountKind::User).User().MaxMessageSize(), 10);
    dir.Write("default.ini", "MaxMessageSize=20\n");
    EXPECT_EQ(NewAccountRecord(inst, AccountKind::User).User().MaxMessageSize(), 20);
    // A file of that name that is not a text file of sensible size is no template.
    dir.Write("default.ini", std::string(TemplateFileMaximum + 1, 'x'));
    EXPECT_EQ(NewAccountRecord(inst, AccountKind::User), plain);
}

// With the setting on but no file, the built-in DefaultDomainConfig comes back. Once the file
// exists, the result starts from an empty TDomainConfig instead, so the built-in aliases are gone
// and only the file's keys are set. With the setting off, the file is ignored again.
TEST_F(TemplateInstallation, NewDomains) {
    UseDomainTemplates(inst);
    SetDefaults(true);
    EXPECT_EQ(NewDomainConfig(inst), DefaultDomainConfig())
        << "without default.ini the built-in aliases stay";
    dir.Write("default.ini", "DomainDiskQuota=1000 # kB\nForwardUnknownTo=all@x.test\n");
    TDomainConfig want;
    want.SetDiskQuota(1000);
    want.SetForwardUnknownTo("all@x.test");
    EXPECT_EQ(NewDomainConfig(inst), want) << "a template without AdministratorAlias has none: the "
                                              "file says what a domain starts with";
    SetDefaults(false);
    EXPECT_EQ(NewDomainConfig(inst), DefaultDomainConfig());
}

} // namespace
} // namespace kestrova
