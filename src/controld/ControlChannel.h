#pragma once
// The Control service's own local channel, "KestrovaIMAP" in the run
// directory: the counter request (any selector) answers this service's
// record, post and send messages go to LocalServices::HandleMessage. The
// socket is made for this user only (mode 0600); a socket file left behind
// by a service that died is taken over, one that answers is not. The
// channel's lock (ChannelLock) is taken first and held for the service's
// life, so of two services started at once only one gets this far.

#include "controld/ChannelLock.h"
#include "controld/LocalServices.h"

#include "controld/Acceptor.h"

#include <atomic>
#include <string>

namespace kestrova::controld {

class ControlChannel {
public:
    explicit ControlChannel(LocalServices& services) : services_(services) {}
    ~ControlChannel();
    ControlChannel(const ControlChannel&) = delete;
    ControlChannel& operator=(const ControlChannel&) = delete;

    // Creates the run directory when missing, takes the channel's lock and
    // listens; false with `error`. HeldElsewhere() then tells whether
    // another Control service holds the lock.
    bool Listen(std::string& error);
    bool HeldElsewhere() const { return heldElsewhere_; }
    // Accepts connections on a thread of its own until the process ends.
    void Start();
    // Removes the socket file (before the service ends).
    void Remove();
    const std::string& Path() const { return path_; }

private:
    void Serve(int fd);

    LocalServices& services_;
    std::string path_;
    ChannelLock lock_;
    bool heldElsewhere_ = false;
    int listener_ = -1;
    std::atomic<int> open_{0};
    Acceptor acceptor_;
};

} // namespace kestrova::controld
