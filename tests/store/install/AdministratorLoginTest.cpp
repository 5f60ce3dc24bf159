/*
 * Creates a demo installation with the admin tool, loads its settings, then runs
 * AuthenticateAdministrator on a table of name and password pairs. The administrator gets in by
 * bare alias or full address with the demo password. A wrong password, a plain user's own password
 * and an unknown name are all refused.
 */
#include "store/install/AdministratorLogin.h"

#include "TestSupport.h"
#include "store/install/Installation.h"
#include "store/settings/SettingsFile.h"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

using test::RunAdmin;
using test::ScratchDir;

TEST(AdministratorLogin, OnlyAdministratorsGetIn) {
    ScratchDir scratch;
    const std::string install = scratch.Path() + "demo";
    // The installation must exist for any case to mean anything, so a failed create stops the test
    // here.
    ASSERT_EQ(RunAdmin(scratch, {"demo", "create", install}).exitCode, 0);
    Installation installation(install);
    ASSERT_TRUE(LoadSettingsFile(installation, true));
    struct Case {
        const char* name;
        const char* password;
        bool accepted;
    } cases[] = {
        {"admin", "demo-admin", true},
        {"admin@kestrova-demo.test", "demo-admin", true},
        {"admin", "wrong", false},
        {"john", "demo-john", false}, // a user, not an administrator
        {"nobody", "demo-admin", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AuthenticateAdministrator(installation, c.name, c.password, false), c.accepted)
            << c.name << " / " << c.password;
}

} // namespace
} // namespace kestrova
