#pragma once
// A link stream that reads ahead: one receive takes whatever the socket holds
// (up to 64 KiB) and hands it out piece by piece, so a burst of pipelined
// requests costs one wait and one receive instead of two of each per frame.
// FrameReady() says when the whole next frame is already here, which lets
// the Control service hold its replies back until it has answered the whole
// burst.

#include "remote/link/LinkFrame.h"

#include <memory>
#include <vector>

namespace kestrova::remote {

class ReadAheadStream final : public LinkStream {
public:
    explicit ReadAheadStream(std::unique_ptr<LinkStream> inner);

    int Fd() const override { return inner_->Fd(); }
    long Receive(char* data, std::size_t size) override;
    long Send(const char* data, std::size_t size) override { return inner_->Send(data, size); }
    bool Buffered() const override { return start_ < end_ || inner_->Buffered(); }
    short WaitEvents(short wanted) const override { return inner_->WaitEvents(wanted); }

    // True when a whole frame (its length word and every byte it counts) is
    // already in the read-ahead buffer: reading it will not wait.
    bool FrameReady() const;

private:
    std::unique_ptr<LinkStream> inner_;
    std::vector<char> buffer_;
    std::size_t start_ = 0;
    std::size_t end_ = 0;
};

} // namespace kestrova::remote
