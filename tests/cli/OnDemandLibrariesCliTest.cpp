// kestrova-admin loads the system's TLS, pattern and compression libraries on
// first use: the commands that only read records run without them, and a
// command that may change something has them all loaded before it starts, so
// that a broken library stops it with the loader's reason before its first
// change. The libraries are made broken by putting files of their names that
// are no libraries first on the loader's path.

#include "TestSupport.h"

#include <cstdlib>
#include <gtest/gtest.h>

namespace kestrova {
namespace {

using test::ReadAll;
using test::RunAdmin;
using test::RunResult;
using test::ScratchDir;

class OnDemandLibrariesCli : public ::testing::Test {
protected:
    ScratchDir scratch;
    std::string install = scratch.Path() + "demo";

    void SetUp() override {
#ifndef KESTROVA_ADMIN_LOADS_ON_DEMAND
        GTEST_SKIP() << "kestrova-admin links its libraries at start in this build";
#endif
        const RunResult created = RunAdmin(scratch, {"demo", "create", install});
        ASSERT_EQ(created.exitCode, 0) << created.err;
    }
    void TearDown() override {
        ::unsetenv("LD_LIBRARY_PATH");
    }

    // Every library the program may load on demand, broken.
    void BreakLibraries() {
        for (const char* soname :
             {"libssl.so.3", "libcrypto.so.3", "libpcre2-8.so.0", "libz.so.1", "libdeflate.so.0"})
            scratch.Write(std::string("broken/") + soname, "not a library\n");
        ASSERT_EQ(::setenv("LD_LIBRARY_PATH", (scratch.Path() + "broken").c_str(), 1), 0);
    }
    RunResult Admin(std::vector<std::string> args) {
        args.insert(args.begin(), {"--install", install});
        return RunAdmin(scratch, args);
    }
};

TEST_F(OnDemandLibrariesCli, ReadingCommandsNeedNoneOfThem) {
    BreakLibraries();
    const RunResult port = Admin({"settings", "get", "SMTPPortEdit"});
    EXPECT_EQ(port.exitCode, 0) << port.err;
    EXPECT_EQ(port.out, "25\n");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"account", "list", "example.org"},
          std::vector<std::string>{"account", "count", "example.org"},
          std::vector<std::string>{"domain", "list"}}) {
        const RunResult listed = Admin(args);
        EXPECT_EQ(listed.exitCode, 0) << args[0] << " " << args[1] << ": " << listed.err;
        EXPECT_FALSE(listed.out.empty()) << args[0] << " " << args[1];
    }
}

TEST_F(OnDemandLibrariesCli, AChangeStopsBeforeItStartsWhenALibraryIsBroken) {
    const std::string settings = install + "/config/settings.cfg";
    const std::string before = ReadAll(settings);
    BreakLibraries();
    const RunResult refused = Admin({"settings", "set", "SMTPPortEdit=26"});
    EXPECT_EQ(refused.exitCode, 127);
    EXPECT_NE(refused.err.find("kestrova-admin: cannot load lib"), std::string::npos)
        << refused.err;
    EXPECT_NE(refused.err.find("broken/lib"), std::string::npos) << refused.err;
    EXPECT_EQ(ReadAll(settings), before);

    ::unsetenv("LD_LIBRARY_PATH");
    const RunResult changed = Admin({"settings", "set", "SMTPPortEdit=26"});
    EXPECT_EQ(changed.exitCode, 0) << changed.err;
    EXPECT_EQ(Admin({"settings", "get", "SMTPPortEdit"}).out, "26\n");
}

} // namespace
} // namespace kestrova
