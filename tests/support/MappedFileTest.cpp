// A mapped file whose pages another process cuts away: a guarded read
// reports it and the process lives on; a read outside any guard still ends
// the process as it always did.

#include "support/MappedFile.h"

#include "TestSupport.h"

#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <numeric>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kestrova {
namespace {

using test::ScratchDir;

constexpr std::size_t kBytes = 64 * 1024;

// Cuts the file to `size` bytes from another process.
void TruncateElsewhere(const std::string& path, std::size_t size) {
    std::string program = "/usr/bin/truncate";
    std::string option = "-s" + std::to_string(size);
    std::string target = path;
    char* argv[] = {program.data(), option.data(), target.data(), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(MappedFile, AGuardedReadOfPagesCutAwayFailsInsteadOfEndingTheProcess) {
    ScratchDir dir;
    std::string bytes(kBytes, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i % 251);
    const std::string path = dir.Write("data.bin", bytes);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    MappedFile mapped;
    ASSERT_TRUE(mapped.Map(fd, kBytes));

    uint64_t sum = 0;
    ASSERT_TRUE(mapped.Guarded(
        [&](const uint8_t* data) { sum = std::accumulate(data, data + kBytes, uint64_t{0}); }));
    EXPECT_EQ(sum, std::accumulate(bytes.begin(), bytes.end(), uint64_t{0},
                                   [](uint64_t s, char c) { return s + static_cast<uint8_t>(c); }));

    // Cut to one page: the first page still reads, the last one is gone.
    TruncateElsewhere(path, 4096);
    uint8_t first = 0xFF;
    EXPECT_TRUE(mapped.Guarded([&](const uint8_t* data) { first = data[1]; }));
    EXPECT_EQ(first, 1);
    volatile std::size_t reached = 0;
    EXPECT_FALSE(mapped.Guarded([&](const uint8_t* data) {
        for (std::size_t i = 0; i < kBytes; i += 512) {
            reached = i;
            first = data[i];
        }
        reached = kBytes;
    }));
    EXPECT_GE(reached, std::size_t{4096}) << "it stopped on the first page that is gone";
    EXPECT_LT(reached, std::size_t{8192});
    // The guard is not left behind: the next guarded read works, and fails,
    // as well as the first.
    EXPECT_FALSE(mapped.Guarded([&](const uint8_t* data) { first = data[kBytes - 1]; }));
    EXPECT_TRUE(mapped.Guarded([&](const uint8_t* data) { first = data[0]; }));

    // Outside a guard the signal does what it always did: the process does not
    // live on (killed by SIGBUS, or ended by a sanitizer's report of it: an
    // exit code, or an abort when the sanitizer is told to abort on errors).
    const auto diedOfIt = [](int status) {
        return (WIFSIGNALED(status) &&
                (WTERMSIG(status) == SIGBUS || WTERMSIG(status) == SIGABRT)) ||
               (WIFEXITED(status) && WEXITSTATUS(status) != 0);
    };
    EXPECT_EXIT(
        {
            const volatile uint8_t* data = mapped.Data();
            (void)data[kBytes - 1];
            std::_Exit(0);
        },
        diedOfIt, "");
    ::close(fd);
}

} // namespace
} // namespace kestrova
