#pragma once
// What this service adds to its answer to an account lookup (4135): where the
// account it found lies in its domain's listing, so a client that needs the
// position asks for nothing more than a look near it.

#include "remote/link/CommandTable.h"

namespace kestrova {
class DomainTable;
class StoreAccess;
struct FoundAccount;
} // namespace kestrova

namespace kestrova::remote {

// Writes the position of `found` plus one at the reply's position field; the
// field stays 0 when the position cannot be told (the domain left the table,
// the listing cannot be read).
void AddAccountPosition(StoreAccess& store, const DomainTable& table, const FoundAccount& found,
                        LinkBuffer& reply);

} // namespace kestrova::remote
