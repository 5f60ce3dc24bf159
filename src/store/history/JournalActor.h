#pragma once
// Who is changing the installation, as the change journal records it.
//
// A program sets the process-wide actor once at start-up (the CLI: the local
// user; the console: the logged-in administrator, else the local user).
// kestrova-controld serves several remote administrators at once, one session
// per thread: each session thread sets its own actor (its administrator's
// log-in name and address) for as long as it runs, which takes precedence
// over the process-wide one on that thread.

#include <string>

namespace kestrova {

struct JournalActor {
    std::string who;
    std::string program;
    std::string address;
};

// The actor of changes made by the calling thread: the thread's own actor
// while one is set, else the process-wide actor, else the local user with no
// program name.
JournalActor CurrentJournalActor();

// Sets the process-wide actor.
void SetProcessJournalActor(JournalActor actor);

// The name of the user this process runs as ("uid N" when it has no name).
std::string LocalUserName();

// Sets the calling thread's actor for the life of the object and puts the
// previous one back at its end.
class ScopedJournalActor {
public:
    explicit ScopedJournalActor(JournalActor actor);
    ~ScopedJournalActor();
    ScopedJournalActor(const ScopedJournalActor&) = delete;
    ScopedJournalActor& operator=(const ScopedJournalActor&) = delete;

private:
    bool hadPrevious_ = false;
    JournalActor previous_;
};

} // namespace kestrova
