#pragma once
// Who is changing the installation, as the change journal records it, and how
// the change is written.
//
// There is no process-wide or thread-wide actor: whoever starts a change says
// who makes it. A kestrova-admin command, a console window and each session
// of kestrova-controld make their own WriteContext and hand it to the
// configuration writer (store/files/ConfigWriter.h), directly or through the
// installation they work on (Installation::Writes, store/install/WriteTarget.h).

#include <string>

namespace kestrova {

struct JournalActor {
    std::string who;
    std::string program;
    std::string address;
};

struct WriteContext {
    // Who the journal names for every change made in this context.
    JournalActor actor;
    // False: nothing is journalled (measurements that compare a store with
    // and without the journal).
    bool journal = true;
    // False: neither the files nor their journal entries are flushed to the
    // disk (bulk work that flushes once at its end, and tests).
    bool durable = true;
};

// The name of the user this process runs as ("uid N" when it has no name).
std::string LocalUserName();

// The local user as the actor, for `program`.
[[nodiscard]] WriteContext LocalWriteContext(std::string program);

} // namespace kestrova
