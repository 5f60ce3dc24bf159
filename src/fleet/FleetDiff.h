#pragma once
// The configurations of two servers side by side: their settings by field
// name, and their domain tables by domain name with each domain both hold
// compared by its settings, in the words `history show` uses ("settings:
// SMTPPortEdit 25 -> 2525"). The first server is "before", the second
// "after": a line says what the second holds instead.

#include "fleet/ServerSession.h"
#include "store/history/FieldDiff.h"

#include <optional>
#include <string_view>
#include <vector>

namespace kestrova::fleet {

enum class DiffScope { Settings, Domains, All };
// "settings", "domains", "all"; nothing for another word.
std::optional<DiffScope> ParseDiffScope(std::string_view word);

// Both sessions must be open. Reads what the scope needs from each and
// compares; fails when either server could not be read.
[[nodiscard]] Status DiffServers(ServerSession& a, ServerSession& b, DiffScope scope,
                                 std::vector<FieldChange>& changes);

} // namespace kestrova::fleet
