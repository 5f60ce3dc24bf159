#include "store/history/JournalActor.h"

#include <mutex>
#include <optional>
#include <pwd.h>
#include <unistd.h>

namespace kestrova {

namespace {

std::mutex& ProcessMutex() {
    static std::mutex mutex;
    return mutex;
}

std::optional<JournalActor>& ProcessActor() {
    static std::optional<JournalActor> actor;
    return actor;
}

std::optional<JournalActor>& ThreadActor() {
    thread_local std::optional<JournalActor> actor;
    return actor;
}

} // namespace

std::string LocalUserName() {
    const uid_t uid = geteuid();
    struct passwd entry {};
    struct passwd* found = nullptr;
    char buffer[1024];
    if (getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_name)
        return found->pw_name;
    return "uid " + std::to_string(uid);
}

JournalActor CurrentJournalActor() {
    if (const auto& own = ThreadActor())
        return *own;
    {
        std::lock_guard<std::mutex> guard(ProcessMutex());
        if (const auto& shared = ProcessActor())
            return *shared;
    }
    // The user a process runs as does not change while it runs.
    static const std::string user = LocalUserName();
    return JournalActor{user, {}, {}};
}

void SetProcessJournalActor(JournalActor actor) {
    std::lock_guard<std::mutex> guard(ProcessMutex());
    ProcessActor() = std::move(actor);
}

ScopedJournalActor::ScopedJournalActor(JournalActor actor) {
    auto& own = ThreadActor();
    if (own) {
        hadPrevious_ = true;
        previous_ = *own;
    }
    own = std::move(actor);
}

ScopedJournalActor::~ScopedJournalActor() {
    auto& own = ThreadActor();
    if (hadPrevious_)
        own = std::move(previous_);
    else
        own.reset();
}

} // namespace kestrova
