// ODBC drivers come from the system only: the check of connection texts
// case by case, and a shared object uploaded through kestrova-controld that
// must never be loaded, neither by the service nor by kestrova-admin.

#include "RemoteTestSupport.h"
#include "TestSupport.h"
#include "remote/client/RemoteFiles.h"
#include "remote/client/RemoteStore.h"
#include "store/install/Installation.h"
#include "store/install/LocalStore.h"
#include "store/settings/SettingsFields.h"
#include "support/OdbcDriverPolicy.h"
#include "support/PathForm.h"

#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>

namespace kestrova::test {
namespace {

namespace fs = std::filesystem;
namespace F = SettingsOffset;
using V = OdbcDriverPolicy::Verdict;

std::string SystemDriver(const std::string& name) {
    char buffer[4096];
    return ::realpath(name.c_str(), buffer) ? std::string(buffer) : std::string();
}

TEST(OdbcDriverPolicy, OnlyDriversOfTheSystemAreAccepted) {
    ScratchDir scratch;
    const std::string config = scratch.Path() + "config/";
    const std::string evil = scratch.Write("config/evil.so", "not a library");
    scratch.Write("config/odbc.ini", "[good]\nDriver = SQLite3\nDatabase = /tmp/a.db\n\n"
                                     "[evil]\nDriver=" +
                                         evil +
                                         "\nDatabase=/tmp/a.db\n"
                                         "[ext]\nDriver=SQLite3\nLoadExt=" +
                                         evil +
                                         "\n"
                                         "[empty]\nDatabase=/tmp/a.db\n");
    const std::string sqlite = SystemDriver("/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so");
    const std::string postgres = SystemDriver("/usr/lib/x86_64-linux-gnu/odbc/psqlodbca.so");
    if (sqlite.empty() || postgres.empty())
        GTEST_SKIP() << "the SQLite and PostgreSQL ODBC drivers are not installed";
    ::unsetenv("ODBCINI");
    const auto places = OdbcDriverPolicy::SystemPlaces(config, {config, scratch.Path()});

    struct Case {
        std::string connection;
        V verdict;
        std::string expected; // the driver string, or a part of the message
    };
    const std::vector<Case> cases = {
        {"DRIVER=SQLite3;Database=/tmp/a.db", V::Accepted,
         "DRIVER={" + sqlite + "};Database=/tmp/a.db;"},
        {"driver={SQLite3};database={/tmp/a;b.db}", V::Accepted,
         "DRIVER={" + sqlite + "};database={/tmp/a;b.db};"},
        {"DRIVER=" + postgres + ";Server=127.0.0.1;Uid=u;Pwd=p", V::Accepted,
         "DRIVER={" + postgres + "};Server=127.0.0.1;Uid=u;Pwd=p;"},
        {"good;jo;secret", V::Accepted,
         "DRIVER={" + sqlite + "};Database=/tmp/a.db;UID=jo;PWD=secret;"},
        {"DSN=good;Database=/tmp/b.db", V::Accepted, "DRIVER={" + sqlite + "};Database=/tmp/b.db;"},
        {"DRIVER=" + evil + ";Database=/tmp/a.db", V::Refused, "\"" + evil + "\""},
        {"DRIVER={" + evil + "}", V::Refused, "\"" + evil + "\""},
        {"DRIVER=/usr/lib/../.." + evil, V::Refused, "is not accepted"},
        {"DRIVER=NoSuchDriver;Database=/tmp/a.db", V::Refused, "\"NoSuchDriver\""},
        {"DRIVER=SQLite3;LoadExt=" + evil, V::Refused, "LoadExt"},
        {"DRIVER=SQLite3;DMConnAttr=[106]=" + evil, V::Refused, "DMConnAttr"},
        {"FILEDSN=" + config + "x.dsn", V::Refused, "FILEDSN"},
        {"evil;;", V::Refused, "\"" + evil + "\""},
        {"DSN=evil", V::Refused, "\"" + evil + "\""},
        {"ext;;", V::Refused, "LoadExt"},
        {"empty;;", V::Refused, "names no ODBC driver"},
        {"nothing;user;pw", V::Undefined, "odbc.ini"},
        {"", V::Empty, ""},
        {"DSN;username;password", V::Empty, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.connection);
        const auto result = OdbcDriverPolicy::Check(c.connection, places);
        EXPECT_EQ(result.verdict, c.verdict) << result.message;
        if (c.verdict == V::Accepted) {
            EXPECT_EQ(result.driverConnection, c.expected);
        } else {
            EXPECT_NE(result.message.find(c.expected), std::string::npos) << result.message;
            EXPECT_EQ(result.message.find('\n'), std::string::npos);
        }
        EXPECT_EQ(OdbcDriverPolicy::CheckSetting(c.connection, places).ok(),
                  c.verdict != V::Refused);
    }

    // A system driver inside the installation's directories is not one of
    // the system's; ODBCINI names the data sources, not the drivers.
    auto inside = places;
    inside.forbiddenDirectories.push_back(fs::path(postgres).parent_path().string());
    EXPECT_EQ(OdbcDriverPolicy::Check("DRIVER=" + postgres, inside).verdict, V::Refused);
    ::setenv("ODBCINI", (config + "odbc.ini").c_str(), 1);
    EXPECT_EQ(OdbcDriverPolicy::Check("evil;;", OdbcDriverPolicy::SystemPlaces("", {})).verdict,
              V::Refused);
    ::unsetenv("ODBCINI");
}

// An administrator who may use the file commands uploads a shared object and
// names it as the driver: in the settings (refused), in an odbc.ini of the
// configuration (refused), and in a settings file written over the real one
// through the file commands, which the service then loads (the library
// refuses the driver). Its constructor would write the marker file.
TEST(UploadedDriver, IsNeverLoaded) {
    ScratchDir scratch;
    const std::string marker = scratch.Path() + "marker";
    ::setenv("KESTROVA_MARKER_FILE", marker.c_str(), 1);
    // The marker works: loading the object writes it.
    void* loaded = ::dlopen(KESTROVA_MARKER_DRIVER, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(loaded, nullptr);
    ::dlclose(loaded);
    ASSERT_TRUE(fs::exists(marker));
    fs::remove(marker);

    const std::string server = MakeDemoInstallation(scratch, "server");
    const std::string console = MakeDemoInstallation(scratch, "console");
    ASSERT_FALSE(server.empty());
    ASSERT_FALSE(console.empty());
    const std::string evil = server + "config/evil.so";
    const std::string evilConnection = "DRIVER=" + evil + ";Database=" + server + "a.db";

    // kestrova-admin on the installation itself.
    auto admin = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"--install", server});
        return RunAdmin(scratch, args);
    };
    fs::copy_file(KESTROVA_MARKER_DRIVER, evil);
    auto r = admin({"settings", "set", "ConnectionEdit=" + evilConnection});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("\"" + evil + "\" is not accepted"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    r = admin({"store", "test-connection", "--connection", evilConnection});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find(evil), std::string::npos) << r.err;
    scratch.Write("server/config/odbc.ini", "[kestrova]\nDriver=" + evil + "\n");
    r = admin({"store", "test-connection", "--connection", "kestrova;;"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find(evil), std::string::npos) << r.err;
    // ODBCSYSINI names another driver list: the system's still decides, and
    // a list that gives the checked driver file another meaning is refused.
    const std::string sqlite = SystemDriver("/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so");
    scratch.Write("sysini/odbcinst.ini", "[SQLite3]\nDriver=" + evil + "\n");
    ::setenv("ODBCSYSINI", (scratch.Path() + "sysini").c_str(), 1);
    r = admin({"store", "test-connection", "--connection",
               "DRIVER=SQLite3;Database=" + scratch.Path() + "a.db"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    scratch.Write("sysini/odbcinst.ini", "[" + sqlite + "]\nDriver=" + evil + "\n");
    r = admin({"store", "test-connection", "--connection",
               "DRIVER=SQLite3;Database=" + scratch.Path() + "a.db"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("ODBCSYSINI"), std::string::npos) << r.err;
    ::unsetenv("ODBCSYSINI");
    fs::remove(evil);
    fs::remove(server + "config/odbc.ini");
    EXPECT_FALSE(fs::exists(marker));
    fs::remove(marker); // so that what follows is judged alone

    // The same through the service.
    ControldProcess daemon;
    ASSERT_TRUE(daemon.Start(server));
    remote::TCommUnit link;
    ASSERT_TRUE(ConnectAndLogIn(link, daemon.Port()));
    Installation client(console);
    LocalStore local(client);
    ASSERT_TRUE(local.LoadSettingsRecord());
    remote::RemoteFiles files(client, link);
    remote::RemoteStore store(client, link);
    const std::string clientConfig = ToHostPath(client.Paths().ConfigDir);
    // The link writes no library at all; one that got there another way is
    // still never loaded.
    EXPECT_FALSE(files.PutRemoteFile(clientConfig + "evil.so", KESTROVA_MARKER_DRIVER).ok());
    EXPECT_FALSE(fs::exists(evil));
    fs::copy_file(KESTROVA_MARKER_DRIVER, evil);
    ASSERT_TRUE(
        files.PutRemoteData(clientConfig + "odbc.ini", "[kestrova]\nDriver=" + evil + "\n").ok());

    ASSERT_TRUE(store.LoadSettingsRecord().ok());
    const std::string before = client.Settings().Text(F::ConnectionEdit, 255);
    for (const std::string& connection : {evilConnection, std::string("kestrova;;")}) {
        SCOPED_TRACE(connection);
        client.Settings().SetText(F::ConnectionEdit, 255, connection);
        client.Settings().SetU8(F::AccountStorageType, 2);
        EXPECT_FALSE(store.StoreSettingsRecord().ok());
        ASSERT_TRUE(store.LoadSettingsRecord().ok());
        EXPECT_EQ(client.Settings().Text(F::ConnectionEdit, 255), before);
        EXPECT_EQ(client.Settings().AccountStorageType(), 1);
    }
    // A registered driver is still taken.
    client.Settings().SetText(F::ConnectionEdit, 255,
                              "DRIVER=SQLite3;Database=" + server + "accounts.db");
    EXPECT_TRUE(store.StoreSettingsRecord().ok());

    // The settings file itself, written through the file commands with the
    // uploaded driver and the database storage mode, then read by the service
    // (a settings read loads the library) and used (the domain table comes
    // from the database).
    for (const std::string& connection : {evilConnection, std::string("kestrova;;")}) {
        SCOPED_TRACE(connection);
        Installation forged(MakeDemoInstallation(scratch, "forged"));
        LocalStore forgedStore(forged);
        ASSERT_TRUE(forgedStore.LoadSettingsRecord());
        forged.Settings() = client.Settings();
        forged.Settings().SetText(F::ConnectionEdit, 255, connection);
        forged.Settings().SetU8(F::AccountStorageType, 2);
        ASSERT_TRUE(forgedStore.StoreSettingsRecord());
        const std::string forgedFile = ToHostPath(forged.Paths().ConfigDir) + "settings.cfg";
        ASSERT_TRUE(files.PutRemoteFile(clientConfig + "settings.cfg", forgedFile).ok());
        // The service reads the settings and then its domains from the
        // database, which it cannot reach without the driver.
        EXPECT_FALSE(store.LoadSettingsRecord().ok());
        EXPECT_FALSE(store.RefreshDomainTable().ok());
        fs::remove_all(scratch.Path() + "forged");
    }
    link.CloseLink();
    daemon.Stop();
    EXPECT_FALSE(fs::exists(marker));
    ::unsetenv("KESTROVA_MARKER_FILE");
}

} // namespace
} // namespace kestrova::test
