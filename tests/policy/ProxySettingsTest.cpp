// proxy.cfg: stored lines → settings → shown values → stored lines, the
// refusals of values the file would read back differently, and the file
// through a kestrova-controld process.

#include "policy/proxy/ProxySettings.h"

#include "RemoteTestSupport.h"
#include "TestSupport.h"
#include "policy/proxy/ProxyFiles.h"
#include "remote/client/RemoteConfigFiles.h"
#include "remote/client/RemoteFiles.h"
#include "store/install/Installation.h"
#include "store/install/LocalStore.h"
#include "support/PathForm.h"

#include <gtest/gtest.h>
#include <memory>

namespace kestrova {
namespace {

// The Format() output for an empty file: every key in its fixed order, each line ended by CR LF.
// The cases below are built from it by changing one value at a time.
const std::string kDefaults = "Active=0\r\nLogging=0\r\nLogging_Path=\r\nParent_Proxy=\r\n"
                              "Filter_File=proxyfilter.dat\r\n"
                              "Tunnel_Filter_File=proxytunnelfilter.dat\r\nAuthenticate=0\r\n"
                              "Users=\r\nDayLogging=0\r\nDeleteLogs=0\r\nCommonLog=0\r\n"
                              "Antivirus=0\r\nAntivirusSize=8192\r\nAntivirusPercentage=50\r\n"
                              "AntivirusBypass=.gif;.jpg;.png\r\n";

// Only the first match is replaced, and `from` must occur in `text`. Replaced(kDefaults,
// "Logging=0", "Logging=1") hits the Logging line, which comes before "DayLogging=0", so
// DayLogging keeps 0.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    text.replace(text.find(from), from.size(), to);
    return text;
}

// Each stored text is read and formatted, then that output is read and formatted again. The second
// pass must give the same bytes, so Format() is a fixed point. For example, "Active= 1" keeps
// Active=0, so a blank before the digit is not read as 1. A blank Tunnel_Filter_File keeps its
// default name.
TEST(ProxySettings, StoredLinesReadShowAndWriteBack) {
    struct Case {
        const char* what;
        std::string stored;
        std::string written;
    } cases[] = {
        {"empty file: the defaults", "", kDefaults},
        {"lower-case key", "active=1", Replaced(kDefaults, "Active=0", "Active=1")},
        {"a blank before the digit", "Active= 1", kDefaults},
        {"no Filter_File; an empty tunnel filter", "Tunnel_Filter_File=  \r\nParent_Proxy= p:8080 ",
         Replaced(kDefaults, "Parent_Proxy=", "Parent_Proxy=p:8080")},
        {"bypass normalised", "AntivirusBypass= .GIF ; .Jpg ",
         Replaced(kDefaults, ".gif;.jpg;.png", ".gif;.jpg")},
        {"bypass without empty items", "AntivirusBypass=;; .GIF ; ;",
         Replaced(kDefaults, ".gif;.jpg;.png", ".gif")},
        {"empty bypass", "AntivirusBypass=", Replaced(kDefaults, ".gif;.jpg;.png", "")},
        {"logging path kept as read, without a backslash", "Logging_Path= C:\\logs ",
         Replaced(kDefaults, "Logging_Path=", "Logging_Path=C:\\logs")},
        {"logging path kept as read, with a backslash", "Logging_Path=C:\\logs\\",
         Replaced(kDefaults, "Logging_Path=", "Logging_Path=C:\\logs\\")},
        {"comments, unknown lines, numbers",
         "# a comment\r\nUnknown=1\r\nDeleteLogs= 7 // days\r\nAntivirusSize=x\r\n"
         "Logging=1 /* on */\r\nUsers=a:1;b:2",
         Replaced(Replaced(Replaced(kDefaults, "DeleteLogs=0", "DeleteLogs=7"), "Logging=0",
                           "Logging=1"),
                  "Users=", "Users=a:1;b:2")},
        {"LF line ends", "CommonLog=1\nAntivirus=1\n",
         Replaced(Replaced(kDefaults, "CommonLog=0", "CommonLog=1"), "Antivirus=0", "Antivirus=1")},
    };
    // The second read of Format()'s own output would expose any value Format writes that Read
    // takes differently.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TProxySettings settings;
        settings.Read(c.stored);
        EXPECT_EQ(settings.Format(), c.written);
        TProxySettings again;
        again.Read(settings.Format());
        EXPECT_EQ(again.Format(), c.written);
    }
}

// A file the proxy reads: unknown lines, comments, a key twice (the reader
// keeps the last), LF and CR LF line ends, a lone CR inside a line and a last
// line without its end.
const std::string kOdd = "# proxy of the branch office\r\n"
                         "Future_Key=kept as it is\n"
                         "active=1 // on since May\r\n"
                         "DeleteLogs=3\r\n"
                         "\r\n"
                         "DeleteLogs= 9 \n"
                         "Odd=a\rb\r\n"
                         "\xE9t\xE9=\xFC\r\n"
                         "Parent_Proxy=up:3128";

// Stored with one key changed, only that key's line (or a new line at the
// end) differs; stored with nothing changed, the file is what it was.
TEST(ProxySettings, StoringAKeyKeepsEveryOtherByteOfTheFile) {
    struct Case {
        const char* what;
        std::string key;
        std::string value;
        std::string expected;
    } cases[] = {
        {"the last of two lines is the one read", "DeleteLogs", "21",
         "# proxy of the branch office\r\nFuture_Key=kept as it is\nactive=1 // on since "
         "May\r\nDeleteLogs=3\r\n\r\nDeleteLogs=21\nOdd=a\rb\r\n\xE9t\xE9=\xFC\r\n"
         "Parent_Proxy=up:3128"},
        {"a lower-case key with a comment", "Active", "0",
         "# proxy of the branch office\r\nFuture_Key=kept as it is\nActive=0\r\nDeleteLogs="
         "3\r\n\r\nDeleteLogs= 9 \nOdd=a\rb\r\n\xE9t\xE9=\xFC\r\nParent_Proxy=up:3128"},
        {"the last line, without its end", "Parent_Proxy", "p2:8080",
         "# proxy of the branch office\r\nFuture_Key=kept as it is\nactive=1 // on since "
         "May\r\nDeleteLogs=3\r\n\r\nDeleteLogs= 9 \nOdd=a\rb\r\n\xE9t\xE9=\xFC\r\n"
         "Parent_Proxy=p2:8080"},
        {"a key the file lacks", "CommonLog", "1",
         "# proxy of the branch office\r\nFuture_Key=kept as it is\nactive=1 // on since "
         "May\r\nDeleteLogs=3\r\n\r\nDeleteLogs= 9 \nOdd=a\rb\r\n\xE9t\xE9=\xFC\r\n"
         "Parent_Proxy=up:3128\r\nCommonLog=1\r\n"},
    };
    // "active=1 // on since May" reads as true, so the key case and the trailing comment do not
    // matter. Of the two DeleteLogs lines the last wins, and " 9 " gives 9.
    TProxySettings read;
    read.Read(kOdd);
    EXPECT_TRUE(read.active);
    EXPECT_EQ(read.deleteLogs, 9);
    // With nothing changed the merge must return the file byte for byte, including the lone CR,
    // the LF-only lines and the high bytes.
    EXPECT_TRUE(ChangedProxyKeys(read, read).empty());
    EXPECT_EQ(MergeProxyText(kOdd, read, {}), kOdd);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from its own copy, so one case's edit cannot leak into the next.
        TProxySettings edited = read;
        ASSERT_TRUE(SetProxyValue(edited, *FindProxyKey(c.key), c.value).ok());
        const std::vector<ProxyKey> changed = ChangedProxyKeys(read, edited);
        ASSERT_EQ(changed.size(), 1u);
        // Only the changed key's line is rewritten, and it keeps its own line end. For DeleteLogs,
        // the read line "DeleteLogs= 9 \n" becomes "DeleteLogs=21\n" while "DeleteLogs=3" stays.
        // "active=1 // …" is rewritten as "Active=0" without its comment. A missing key is
        // appended after the last line, which first gets its CR LF.
        const std::string merged = MergeProxyText(kOdd, edited, changed);
        EXPECT_EQ(merged, c.expected);
        TProxySettings back;
        // Reading the merged text back must give the edited settings, which proves the rewritten
        // line is the one the reader uses.
        back.Read(merged);
        EXPECT_EQ(back, edited);
    }
    // A last line ended by a lone CR gets its LF before a line is added.
    TProxySettings on;
    // Only commonLog differs from the defaults, and only CommonLog is named as changed. "Odd=1\r"
    // is completed to "Odd=1\r\n" before "CommonLog=1\r\n" is appended.
    on.commonLog = true;
    EXPECT_EQ(MergeProxyText("Odd=1\r", on, {*FindProxyKey("CommonLog")}),
              "Odd=1\r\nCommonLog=1\r\n");
}

// The window shows the logging directory with a trailing "\": shown back
// unchanged it keeps the bytes read; typed anew it gets the "\" the console
// has always written, as `proxy set` does.
TEST(ProxySettings, LoggingPathShownBackKeepsTheBytesRead) {
    // "C:\logs" is stored without a trailing backslash but shown as "C:\logs\".
    TProxySettings settings;
    settings.Read("Logging_Path=C:\\logs\r\n");
    EXPECT_EQ(settings.LoggingPathShown(), "C:\\logs\\");
    // The shown text equals what was shown, so the stored bytes stay "C:\logs" without a
    // backslash.
    ASSERT_TRUE(settings.SetLoggingPathShown("C:\\logs\\").ok());
    EXPECT_EQ(settings.loggingPath, "C:\\logs");
    // New text is trimmed and gains the trailing backslash: "D:\proxy " is stored as "D:\proxy\".
    ASSERT_TRUE(settings.SetLoggingPathShown("D:\\proxy ").ok());
    EXPECT_EQ(settings.loggingPath, "D:\\proxy\\");
    ASSERT_TRUE(settings.SetLoggingPathShown("").ok());
    EXPECT_EQ(settings.loggingPath, "");
    // A line break would split the stored line, so it is refused.
    EXPECT_FALSE(settings.SetLoggingPathShown("a\nb").ok());
    TProxySettings set;
    // SetProxyValue also adds the backslash, and ProxyValue shows it.
    ASSERT_TRUE(SetProxyValue(set, *FindProxyKey("Logging_Path"), "E:\\log").ok());
    EXPECT_EQ(ProxyValue(set, *FindProxyKey("Logging_Path")), "E:\\log\\");
}

TEST(ProxySettings, UsersAreOneEntryALineInTheWindow) {
    TProxySettings settings;
    // Each line of the window becomes one entry: blank lines are dropped, blanks are trimmed and
    // entries are joined with ";". ProxyUsers are read back one per "\n".
    ASSERT_TRUE(settings.SetUsersShown("ann:secret\r\n\r\n  bob:pw2  \n").ok());
    EXPECT_EQ(settings.users, "ann:secret;bob:pw2");
    TProxySettings read;
    read.Read(settings.Format());
    EXPECT_EQ(read.UsersShown(), "ann:secret\nbob:pw2");

    // ";" would split the entry in the file and "#" is refused too. The message names the
    // character, and the refused call leaves `users` as it was.
    const Status refused = settings.SetUsersShown("ann:se;cret");
    EXPECT_NE(refused.message().find("\";\""), std::string::npos) << refused.message();
    EXPECT_EQ(settings.users, "ann:secret;bob:pw2");
    EXPECT_NE(settings.SetUsersShown("ann:pa#ss").message().find("\"#\""), std::string::npos);
}

TEST(ProxySettings, KeysSetAsTheFileHoldsThemOrAreRefused) {
    TProxySettings settings;
    // A missing key fails the test and returns a failure, so the refusal loop below still gets a
    // message. "active" and "Users=" show that a lookup ignores case and a trailing "=".
    const auto set = [&](const char* key, const char* value) {
        const auto found = FindProxyKey(key);
        EXPECT_TRUE(found) << key;
        return found ? SetProxyValue(settings, *found, value) : Status::Failure("no key");
    };
    EXPECT_TRUE(set("active", "1").ok());
    EXPECT_TRUE(set("Users=", "a:1; b:2").ok());
    EXPECT_TRUE(set("AntivirusBypass", ".EXE; .Zip").ok());
    EXPECT_TRUE(set("Filter_File", "").ok());
    EXPECT_TRUE(set("AntivirusPercentage", "100").ok());
    EXPECT_TRUE(settings.active);
    // Values are normalised when set. The users lose blanks; the bypass list is lower-cased, loses
    // blanks and is held with ";" around each item. An empty Filter_File keeps the default name,
    // and 100 is accepted as the top of the percentage range.
    EXPECT_EQ(settings.users, "a:1;b:2");
    EXPECT_EQ(settings.antivirusBypass, ";.exe;.zip;");
    EXPECT_EQ(settings.filterFile, "proxyfilter.dat");
    // This snapshot proves that none of the refused values below changes any field.
    const TProxySettings before = settings;
    struct Refusal {
        const char* key;
        const char* value;
        const char* named;
    } refusals[] = {
        {"Active", "yes", "0 or 1"},
        {"AntivirusPercentage", "101", "0 to 100"},
        {"DeleteLogs", "-1", "whole number"},
        {"Parent_Proxy", "http://p", "\"//\""},
        {"Logging_Path", "a\nb", "line break"},
        {"Users", "a:#", "\"#\""},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.key);
        const Status s = set(r.key, r.value);
        // Each refusal must name its rule, for example "0 to 100" for 101, or "//" for a parent
        // proxy given as a URL.
        EXPECT_NE(s.message().find(r.named), std::string::npos) << s.message();
    }
    EXPECT_EQ(settings, before);
    // An unknown key is not found, and there are 15 keys in all, one per line of kDefaults.
    EXPECT_FALSE(FindProxyKey("Nothing"));
    EXPECT_EQ(ProxyKeys().size(), 15u);
}

TEST(ProxyFiles, MissingFileKeepsTheHeldValuesAndTheFileTravelsBothWays) {
    test::ScratchDir scratch;
    const std::string dir = test::MakeDemoInstallation(scratch, "inst");
    const std::string served = test::MakeDemoInstallation(scratch, "served");
    ASSERT_FALSE(dir.empty());
    ASSERT_FALSE(served.empty());
    Installation installation(dir);
    ASSERT_TRUE(LocalStore(installation).LoadSettingsRecord());
    LocalConfigFiles local{kestrova::LocalWriteContext({})};

    TProxySettings held;
    held.active = true;
    // Without a proxy.cfg the read succeeds and leaves the held values as they were, so active
    // stays true.
    ASSERT_TRUE(ReadProxySettings(local, installation.Paths(), held).ok());
    EXPECT_TRUE(held.active); // no proxy.cfg: nothing changes
    // The true argument selects the tunnel filter; with the default name its path is in the config
    // directory.
    EXPECT_EQ(ProxyFilterPath(installation.Paths(), held, true),
              installation.Paths().ConfigDir + "proxytunnelfilter.dat");

    test::ControldProcess daemon;
    // The daemon serves the second installation, so a file written over the link must appear there
    // and not in `dir`.
    ASSERT_TRUE(daemon.Start(served, {"--failed-login-delay", "0"}));
    remote::TCommUnit link;
    ASSERT_TRUE(test::ConnectAndLogIn(link, daemon.Port()));
    remote::RemoteFiles remoteFiles(installation, link);
    remote::RemoteConfigFiles remote(remoteFiles);
    held.users = "ann:1;bob:2";
    ASSERT_TRUE(WriteProxySettings(remote, installation.Paths(), held).ok());
    Installation servedInstallation(served);
    ASSERT_TRUE(LocalStore(servedInstallation).LoadSettingsRecord());
    // The file on the served side must hold exactly the bytes of Format().
    EXPECT_EQ(test::ReadAll(ToHostPath(servedInstallation.Paths().ConfigFile("proxy.cfg"))),
              held.Format());
    TProxySettings back;
    // Reading over the link must return the same settings that were written.
    ASSERT_TRUE(ReadProxySettings(remote, installation.Paths(), back).ok());
    EXPECT_EQ(back, held);

    // A value that would not read back is refused before the file is touched.
    TProxySettings bad = held;
    // A parent proxy holding "//" is refused, and the served file keeps the earlier bytes.
    bad.parentProxy = "http://x";
    EXPECT_FALSE(WriteProxySettings(remote, installation.Paths(), bad).ok());
    EXPECT_EQ(test::ReadAll(ToHostPath(servedInstallation.Paths().ConfigFile("proxy.cfg"))),
              held.Format());
    link.CloseLink();
}

} // namespace
} // namespace kestrova
