#pragma once
// What a store operation that writes is given: the installation it changes
// and the context it changes it in (who, journalled, flushed).
//
// Made from the installation alone, it takes the installation's own context
// (its owner's: one kestrova-admin command, one console window). A Control
// service session, which shares the installation with every other session,
// names its own: WriteTarget(installation, session.writes).

#include "store/history/JournalActor.h"

namespace kestrova {

class Installation;

class WriteTarget {
public:
    // NOLINTNEXTLINE(google-explicit-constructor): the owner's context is the
    // one meant wherever only the installation is given.
    WriteTarget(Installation& installation);
    WriteTarget(Installation& installation, WriteContext context)
        : installation_(installation), context_(std::move(context)) {}

    Installation& Target() const { return installation_; }
    const WriteContext& Context() const { return context_; }

private:
    Installation& installation_;
    WriteContext context_;
};

} // namespace kestrova
