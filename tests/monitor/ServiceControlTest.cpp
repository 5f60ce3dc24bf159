// Starting and stopping services that are real processes: the peer installed
// as program files, started from the program directory and stopped with the
// close request.

#include "monitor/services/ServiceControl.h"

#include "PeerInstallation.h"

#include <ctime>
#include <filesystem>
#include <gtest/gtest.h>

namespace kestrova::test {
namespace {

using namespace kestrova::monitor;

TEST(ServiceControl, StartsProgramFilesWithOrWithoutExeAndStopsThemWithTheCloseRequest) {
    ScratchDir scratch;
    PeerInstallation peers(scratch.Path() + "inst");
    ASSERT_TRUE(peers.Install("smtp.exe"));
    ASSERT_TRUE(peers.Install("pop3"));
    const ServiceControl control = peers.Control();
    for (int index : {0, 1}) {
        SCOPED_TRACE(index);
        EXPECT_FALSE(control.IsServiceRunning(index));
        ASSERT_TRUE(control.ControlLocalService(index, true));
        ASSERT_TRUE(WaitUntil([&] { return control.IsServiceRunning(index); }));
        ASSERT_TRUE(control.ControlLocalService(index, false));
        ASSERT_TRUE(WaitUntil([&] { return !control.IsServiceRunning(index); }));
        EXPECT_EQ(peers.Messages(index), "4096 16 0 0\n");
    }
    // The program directory was the working directory: the peer wrote its
    // session log below it.
    char day[16];
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(day, sizeof day, "%Y%m%d", &local);
    EXPECT_NE(ReadAll(peers.ProgramDir() + "/logs/s" + day + ".log").find("Service started"),
              std::string::npos);
}

TEST(ServiceControl, SaysWhyNothingHappened) {
    ScratchDir scratch;
    PeerInstallation peers(scratch.Path() + "inst");
    const ServiceControl control = peers.Control();
    const Status noProgram = control.ControlLocalService(3, true);
    EXPECT_FALSE(noProgram);
    EXPECT_NE(noProgram.message().find("im.exe"), std::string::npos);
    const Status notRunning = control.ControlLocalService(0, false);
    EXPECT_FALSE(notRunning);
    EXPECT_NE(notRunning.message().find("KestrovaSMTP"), std::string::npos);
    // A program file that is not executable is not a program.
    scratch.Write("inst/smtp", "#!/bin/sh\n");
    EXPECT_FALSE(control.ControlLocalService(0, true));
    EXPECT_FALSE(control.ControlLocalService(9, true));
}

TEST(ServiceControl, StartsFromAProgramDirectoryNamedRelatively) {
    ScratchDir scratch;
    PeerInstallation peers(scratch.Path() + "inst");
    ASSERT_TRUE(peers.Install("im"));
    const auto before = std::filesystem::current_path();
    std::filesystem::current_path(scratch.Path());
    const Status started =
        ServiceControl("inst", ChannelPlace("inst/run")).ControlLocalService(3, true);
    std::filesystem::current_path(before);
    ASSERT_TRUE(started) << started.message();
    const ServiceControl control = peers.Control();
    EXPECT_TRUE(WaitUntil([&] { return control.IsServiceRunning(3); }));
}

} // namespace
} // namespace kestrova::test
