#pragma once
// Saving the settings record over a settings.cfg that another program changed
// since this console read it, when the administrator chose to save anyway:
// the fields this console changed go over the other program's, and every
// other field keeps what the other program stored (an ETRN entry added by
// `kestrova-admin etrn add`, a `settings set`).

#include "store/settings/SettingsFields.h"

#include <string>
#include <string_view>

namespace kestrova {

// A three-way merge of three unscrambled records of ServerSettingsSize bytes:
// `base` as this console read it, `ours` as it is about to store it,
// `theirs` as the file holds it now. A field of the table is taken whole from
// `ours` when any of its bytes differs from `base`, otherwise from `theirs`;
// a byte no field covers is taken the same way on its own. The ETRN entry
// count and its 16 entries are one field: a count from one side never
// describes the entries of the other. Empty when a record has another size.
std::string MergeSettingsRecords(std::string_view base, std::string_view ours,
                                 std::string_view theirs);

} // namespace kestrova
