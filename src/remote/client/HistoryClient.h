#pragma once
// The change history of an installation behind a Control service, through
// the link's history commands (4140-4142): the remote form of HistorySource.

#include "store/history/HistorySource.h"

namespace kestrova::remote {

class TCommUnit;

class HistoryClient final : public HistorySource {
public:
    explicit HistoryClient(TCommUnit& link) : link_(link) {}

    // Texts of the filter longer than the link carries (255 bytes) are
    // refused rather than cut.
    StoreResult<HistoryPage> List(const JournalFilter& filter, uint64_t before,
                                  std::size_t most) override;
    StoreResult<std::optional<HistoryItem>> Show(uint64_t id) override;
    StoreResult<HistoryRevertAnswer> Revert(uint64_t id, bool force) override;

private:
    TCommUnit& link_;
};

} // namespace kestrova::remote
