#pragma once
// Merging a settings change into the record as it is now.
//
// A writer that read the record at one moment and saves it later (a remote
// administrator's console or kestrova-admin through the Control service)
// carries what it read and what it wants. Only the fields in which those two
// differ are its change; under the installation's lock they are laid over
// the record as it is then, so a field that another program changed
// meanwhile keeps that change. When the other program changed one of the
// same fields to something else, the change is stale and nothing is stored.

#include "store/settings/ServerSettings.h"

namespace kestrova {

enum class SettingsMergeOutcome {
    Merged, // `current` now holds the change (it may already have held it)
    Stale,  // a field of the change was changed to another value meanwhile
};

// Lays the fields that differ between `read` and `wanted` over `current`.
// The domain table's count, its form and the old in-record domain table are
// the installation's, never the writer's: they are left as `current` has
// them. Bytes outside every field follow the same rule one by one. On Stale,
// `current` is unchanged.
[[nodiscard]] SettingsMergeOutcome MergeSettingsChange(const TServerSettings& read,
                                                       const TServerSettings& wanted,
                                                       TServerSettings& current);

} // namespace kestrova
