#pragma once
// A new account stored only while its address is free: the check that no
// account of the domain answers to its alias and the append as one step, so
// two administrators adding the same address at once never both succeed.
//
// Locally both happen under the installation's writer lock. Through a Control
// service the append carries AppendWhileAliasFree and the service makes the
// check and the append under its own writer lock. A service from before that
// field appends without looking and cannot be told apart by its reply; the
// editor's and the command line's own alias check before the save is then
// what stands (as it always did), so callers keep running it first.

#include "store/install/StoreAccess.h"

#include <cstdint>
#include <optional>

namespace kestrova {
class Installation;
}

namespace kestrova::remote {

// Appends `record` to the domain at `domainIndex` and returns its position,
// or nothing when an account of that domain already answers to its alias
// (nothing was stored). A failure is a store failure.
[[nodiscard]] StoreResult<std::optional<int32_t>>
AddAccountWhileAliasFree(StoreAccess& store, Installation& installation, int32_t domainIndex,
                         const TAccountRecord& record);

} // namespace kestrova::remote
