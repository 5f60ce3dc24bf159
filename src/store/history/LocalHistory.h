#pragma once
// The change history of an installation on this machine. The Control service
// answers the link's history commands through it, so a remote administrator
// sees what a local one would.

#include "store/history/HistorySource.h"
#include "store/history/JournalActor.h"

#include <optional>

namespace kestrova {

class Installation;

class LocalHistory final : public HistorySource {
public:
    // A revert is made in the installation's own context (its owner's), or
    // in `context` (a Control service session's).
    explicit LocalHistory(Installation& installation) : installation_(installation) {}
    LocalHistory(Installation& installation, WriteContext context)
        : installation_(installation), context_(std::move(context)) {}

    StoreResult<HistoryPage> List(const JournalFilter& filter, uint64_t before,
                                  std::size_t most) override;
    StoreResult<std::optional<HistoryItem>> Show(uint64_t id) override;
    // Checks for later changes and reverts under one hold of the
    // installation's writer lock, so no other program's change slips in
    // between the check and the revert.
    StoreResult<HistoryRevertAnswer> Revert(uint64_t id, bool force) override;

private:
    Installation& installation_;
    std::optional<WriteContext> context_;
};

} // namespace kestrova
