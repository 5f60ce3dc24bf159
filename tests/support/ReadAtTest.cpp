#include "support/ReadAt.h"

#include "TestSupport.h"

#include <chrono>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace kestrova {
namespace {

// A pipe hands out what has arrived: the helpers keep reading until the
// range is whole or the writer has gone, and say which.
TEST(ReadAtTest, ReadsAcrossShortReadsUntilTheEndOfThePipe) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::thread writer([out = fds[1]] {
        for (const char* piece : {"abc", "de", "fgh"}) {
            EXPECT_TRUE(WriteAll(out, piece, std::char_traits<char>::length(piece)));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ::close(out);
    });
    char buffer[16] = {};
    EXPECT_EQ(ReadUpTo(fds[0], buffer, 5), 5);
    EXPECT_EQ(std::string(buffer, 5), "abcde");
    // The rest is shorter than asked: what there is, once the writer closed.
    EXPECT_EQ(ReadUpTo(fds[0], buffer, sizeof buffer), 3);
    EXPECT_EQ(std::string(buffer, 3), "fgh");
    EXPECT_EQ(ReadUpTo(fds[0], buffer, sizeof buffer), 0);
    writer.join();
    ::close(fds[0]);
}

TEST(ReadAtTest, ARangeIsReadWholeOrNotAtAllAndWritesLandWhereAsked) {
    test::ScratchDir scratch;
    const std::string path = scratch.Write("file", "0123456789");
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(WriteAt(fd, 4, "xy", 2));
    std::string bytes;
    EXPECT_TRUE(ReadAt(fd, 2, 6, bytes));
    EXPECT_EQ(bytes, "23xy67");
    // Past the end: the exact read refuses, the bounded one gives the tail.
    EXPECT_FALSE(ReadAt(fd, 8, 4, bytes));
    char tail[8] = {};
    EXPECT_EQ(ReadUpToAt(fd, 8, tail, sizeof tail), 2);
    EXPECT_EQ(std::string(tail, 2), "89");
    // A descriptor that cannot be read is an error, not an empty file.
    const int writeOnly = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writeOnly, 0);
    EXPECT_EQ(ReadUpToAt(writeOnly, 0, tail, sizeof tail), -1);
    EXPECT_FALSE(WriteAt(fd + 1000, 0, "z", 1));
    ::close(writeOnly);
    ::close(fd);
}

} // namespace
} // namespace kestrova
