#pragma once
// The trash of an installation behind a Control service, through the link's
// trash commands (4152-4154): the remote form of TrashSource.

#include "remote/link/TrashWire.h"
#include "store/trash/TrashSource.h"

namespace kestrova::remote {

class TCommUnit;

class TrashClient final : public TrashSource {
public:
    explicit TrashClient(TCommUnit& link) : link_(link) {}

    StoreResult<std::vector<TrashListing>> List() override;
    // An ID longer than the link carries (255 bytes) is refused, not cut.
    Status Restore(std::string_view id) override;
    Status Purge(std::string_view id) override;

private:
    Status Item(LinkCommand command, std::string_view id);
    TCommUnit& link_;
};

} // namespace kestrova::remote
