#pragma once
// What an argument of `kestrova-admin diff` names: an installation (its
// program directory, or a configuration directory itself), a backup archive,
// or "@ID", a point of the installation's change journal. Each becomes a
// ConfigState.

#include "store/history/ConfigState.h"
#include "support/Status.h"

#include <functional>
#include <string>
#include <string_view>

namespace kestrova {

struct StateSourceHooks {
    // The state of the installation at journal point `id` (the text after
    // "@"). Empty while the journal cannot give states: "@ID" is then refused
    // with a message saying so.
    std::function<Status(std::string_view id, ConfigState& state)> journalPoint;
};

// Fills `state` from the argument: "@ID" through the hook; a directory as an
// installation, or as a configuration directory when it holds settings.cfg
// and no installation's configuration directory; a regular file as a backup
// archive. Symbolic links are followed for the argument itself (the caller
// named it), never inside a directory.
[[nodiscard]] Status ResolveStateSource(std::string_view argument, const StateSourceHooks& hooks,
                                        ConfigState& state);

} // namespace kestrova
