#include "support/UniqueFd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace kestrova {
namespace {

bool IsOpen(int fd) {
    return ::fcntl(fd, F_GETFD) != -1;
}

// Each owner closes exactly its descriptor, once: a descriptor closed twice
// could close a file another part of the program opened meanwhile.
TEST(UniqueFd, EachDescriptorIsClosedOnceByItsLastOwner) {
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const int a = pipeFds[0];
    const int b = pipeFds[1];
    {
        UniqueFd first(a);
        UniqueFd second(b);
        EXPECT_TRUE(first.ok());
        UniqueFd moved(std::move(first));
        EXPECT_FALSE(first.ok());
        EXPECT_EQ(moved.get(), a);
        // Assignment closes what the target held.
        moved = std::move(second);
        EXPECT_FALSE(IsOpen(a));
        EXPECT_TRUE(IsOpen(b));
        EXPECT_EQ(moved.get(), b);
        // Taking over the same descriptor again keeps it open.
        moved.reset(b);
        EXPECT_TRUE(IsOpen(b));
        const int released = moved.release();
        EXPECT_EQ(released, b);
        EXPECT_FALSE(moved.ok());
    }
    EXPECT_TRUE(IsOpen(b)); // released: not closed by its old owner
    UniqueFd again(b);
    EXPECT_TRUE(again.close());
    EXPECT_FALSE(IsOpen(b));
    EXPECT_TRUE(again.close()); // nothing held: nothing closed
}

} // namespace
} // namespace kestrova
