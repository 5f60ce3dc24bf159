#include "remote/server/AccountPositionAnswer.h"

#include "store/domains/DomainTable.h"
#include "store/install/StoreAccess.h"

namespace kestrova::remote {

void AddAccountPosition(StoreAccess& store, const DomainTable& table, const FoundAccount& found,
                        LinkBuffer& reply) {
    // The domain text ends well before the field; a name that would reach it
    // is no domain of a table.
    if (found.domain.size() + layout::FindAccount::ReplyDomain + 1 >
        layout::FindAccount::ReplyPosition)
        return;
    const auto index = table.IndexOf(found.domain);
    if (!index)
        return;
    const auto position = store.FindAccountPosition(*index, found.record.Alias());
    if (!position || !position.value() || *position.value() < 0)
        return;
    reply.SetI32(layout::FindAccount::ReplyPosition, *position.value() + 1);
}

} // namespace kestrova::remote
