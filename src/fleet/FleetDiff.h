#pragma once
// The configurations of two servers side by side: their settings by field
// name, their domain tables by domain name with each domain both hold
// compared by its settings, their list files as unified diffs, and their
// content filters by title, in the words `history show` uses ("settings:
// SMTPPortEdit 25 -> 2525"). The first server is "before", the second
// "after": a line says what the second holds instead.

#include "fleet/ServerSession.h"
#include "store/history/FieldDiff.h"
#include "store/history/StateDiff.h"

#include <optional>
#include <string_view>
#include <vector>

namespace kestrova::fleet {

enum class DiffScope { Settings, Domains, Filters, Lists, All };
// "settings", "domains", "filters", "lists", "all"; nothing for another word.
std::optional<DiffScope> ParseDiffScope(std::string_view word);

// Both sessions must be open. Reads what the scope needs from each and
// compares; fails when either server could not be read. List files and
// filters that differ in both come as unified diffs in `result.files`
// ("relay.dat", "content filter \"Spam\""), each prefixed by the servers'
// names; a file or filter only one server has is an added or removed change.
[[nodiscard]] Status DiffServers(ServerSession& a, ServerSession& b, DiffScope scope,
                                 StateDiffResult& result);

} // namespace kestrova::fleet
