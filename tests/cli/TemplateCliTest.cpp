// kestrova-admin domain add and account add start from default.ini while the
// setting UseAccountDefaults is on, and from the built-in defaults with
// --no-template.

#include "TestSupport.h"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

using test::RunAdmin;
using test::RunResult;
using test::ScratchDir;

// Each test starts from a new demo installation with its own default.ini.
class TemplateCli : public ::testing::Test {
protected:
    ScratchDir scratch;
    std::string install = scratch.Path() + "demo";

    void SetUp() override {
        const RunResult created = RunAdmin(scratch, {"demo", "create", install});
        ASSERT_EQ(created.exitCode, 0) << created.err;
        // The template uses CRLF endings, a comment line, spaces around '=' and a trailing "# kB"
        // comment. DiskQuota reading 1000 shows that all of these are accepted.
        scratch.Write("demo/default.ini", "# starting values\r\n"
                                          "AdministratorAlias = hostmaster\r\n"
                                          "DomainDiskQuota=1000 # kB\r\n"
                                          "MailboxType=1\r\n"
                                          "LimitMailboxSize=1\r\nLimitMailboxSizeValue=7000\r\n"
                                          "SpamFilter=1\r\n");
    }
    RunResult Admin(std::vector<std::string> args) {
        args.insert(args.begin(), {"--install", install});
        return RunAdmin(scratch, args);
    }
    // The wanted line must have a newline on each side. So "DiskQuota\t1000" cannot match
    // "DiskQuota\t10000", and a first output line never matches. A failing command is reported
    // through EXPECT and yields false.
    bool Shows(const std::vector<std::string>& show, const std::string& line) {
        const RunResult r = Admin(show);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return r.out.find("\n" + line + "\n") != std::string::npos;
    }
};

TEST_F(TemplateCli, DomainsAndAccountsStartFromTheTemplatesWhileTheFlagIsOn) {
    // Flag off: the template file is not used.
    ASSERT_EQ(Admin({"domain", "add", "off.test"}).exitCode, 0);
    // With the demo's flag off, the domain gets a zero quota and the built-in alias list even
    // though default.ini exists.
    EXPECT_TRUE(Shows({"domain", "show", "off.test"}, "DiskQuota\t0"));
    EXPECT_TRUE(
        Shows({"domain", "show", "off.test"},
              "DefaultAlias\tpostmaster;admin;administrator;supervisor;hostmaster;webmaster"));

    // The flag is a stored setting, so it governs every later add command until changed.
    ASSERT_EQ(Admin({"settings", "set", "UseAccountDefaults=1"}).exitCode, 0);
    ASSERT_EQ(Admin({"domain", "add", "on.test", "Description=from template"}).exitCode, 0);
    EXPECT_TRUE(Shows({"domain", "show", "on.test"}, "DiskQuota\t1000"));
    EXPECT_TRUE(Shows({"domain", "show", "on.test"}, "DefaultAlias\thostmaster"));
    EXPECT_TRUE(Shows({"domain", "show", "on.test"}, "Description\tfrom template"))
        << "the command's own values go over the template";
    // `--no-template` overrides the flag for this one command only.
    ASSERT_EQ(Admin({"domain", "add", "plain.test", "--no-template"}).exitCode, 0);
    EXPECT_TRUE(Shows({"domain", "show", "plain.test"}, "DiskQuota\t0"));

    const RunResult user = Admin({"account", "add", "on.test", "user", "Alias=ann", "Password=p1"});
    ASSERT_EQ(user.exitCode, 0) << user.err;
    // Template values are not copied verbatim: MailboxType=1 shows as MailboxType 2, and
    // SpamFilter=1 as AntiSpamFilter 2.
    EXPECT_TRUE(Shows({"account", "show", "ann@on.test"}, "MailboxType\t2"));
    EXPECT_TRUE(Shows({"account", "show", "ann@on.test"}, "MailboxLimit\t7000"));
    EXPECT_TRUE(Shows({"account", "show", "ann@on.test"}, "AntiSpamFilter\t2"));
    ASSERT_EQ(
        Admin({"account", "add", "on.test", "user", "Alias=bob", "Password=p2", "MailboxLimit=10"})
            .exitCode,
        0);
    // The command's MailboxLimit=10 wins over the template's 7000.
    EXPECT_TRUE(Shows({"account", "show", "bob@on.test"}, "MailboxLimit\t10"));
    ASSERT_EQ(
        Admin({"account", "add", "on.test", "user", "Alias=cy", "Password=p3", "--no-template"})
            .exitCode,
        0);
    EXPECT_TRUE(Shows({"account", "show", "cy@on.test"}, "MailboxType\t0"));
    // Another kind takes only the shared part: its own fields keep their defaults.
    ASSERT_EQ(Admin({"account", "add", "on.test", "notification", "Alias=note"}).exitCode, 0);
    EXPECT_TRUE(Shows({"account", "show", "note@on.test"}, "AntiSpamFilter\t2"));
    // MaxSize 128 comes from the notification kind's own default, since the template names no such
    // key.
    EXPECT_TRUE(Shows({"account", "show", "note@on.test"}, "MaxSize\t128"));
}

} // namespace
} // namespace kestrova
