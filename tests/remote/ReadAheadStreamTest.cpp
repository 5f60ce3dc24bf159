// The Control service's read-ahead of requests: a burst of frames arriving
// together is read with one receive, handed out frame by frame exactly as it
// came, and a frame counts as ready only when every byte of it is here.

#include "remote/link/ReadAheadStream.h"

#include <gtest/gtest.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace kestrova::remote {
namespace {

std::string Frame(const std::string& payload) {
    const auto length = static_cast<uint32_t>(payload.size() + kFrameHeaderSize);
    std::string frame(kFrameHeaderSize, '\0');
    for (std::size_t i = 0; i < kFrameHeaderSize; ++i)
        frame[i] = static_cast<char>((length >> (8 * i)) & 0xFF);
    return frame + payload;
}

void SendAll(int fd, const std::string& bytes) {
    ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
}

TEST(ReadAheadStream, HandsOutABurstFrameByFrameAndKnowsAWholeFrameFromPart) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    ReadAheadStream stream(std::make_unique<PlainStream>(pair[0]));
    FrameReadOptions options;
    options.pollBudgetMs = 2000;
    options.pieceSize = 4096;

    const std::string first = Frame("first request"), second = Frame(std::string(3000, 'x')),
                      third = Frame("third");
    // The third frame arrives only in part with the first two.
    SendAll(pair[1], first + second + third.substr(0, 6));
    std::string frame;
    ASSERT_EQ(ReadFrame(stream, frame, options), FrameRead::Complete);
    EXPECT_EQ(frame, first);
    EXPECT_TRUE(stream.FrameReady());
    ASSERT_EQ(ReadFrame(stream, frame, options), FrameRead::Complete);
    EXPECT_EQ(frame, second);
    EXPECT_FALSE(stream.FrameReady()); // 6 of its bytes are here, not all
    EXPECT_TRUE(stream.Buffered());
    SendAll(pair[1], third.substr(6));
    ASSERT_EQ(ReadFrame(stream, frame, options), FrameRead::Complete);
    EXPECT_EQ(frame, third);
    EXPECT_FALSE(stream.Buffered());

    // A length word that cannot be a frame is refused, and the end of the
    // stream is reported as such.
    SendAll(pair[1], std::string("\x02\x00\x00\x00", 4));
    ASSERT_EQ(ReadFrame(stream, frame, options), FrameRead::Malformed);
    ::close(pair[1]);
    EXPECT_EQ(ReadFrame(stream, frame, options), FrameRead::Closed);
    ::close(pair[0]);
}

} // namespace
} // namespace kestrova::remote
