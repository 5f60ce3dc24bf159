#pragma once
// Which control of each settings dialog shows which field of the global
// settings record: one table per dialog, walked by the binder the editors
// share (console/widgets/RecordBinder). Fields a dialog converts in a way of its
// own (the idle time in minutes or hours, the dial-up schedule, the
// connection name of the dial-up list) are handled by the dialog and listed
// here only as carried.

#include "consolecore/RecordBindings.h"

#include <span>
#include <string_view>

namespace kestrova {

// The record field of a settings field by its name (`SettingsField::name`).
RecordField SettingsRecordField(std::string_view name);

std::span<const RecordBinding> ServiceFormBindings();
std::span<const RecordBinding> OtherOptionsFormBindings();
std::span<const RecordBinding> DirectoriesFormBindings();
std::span<const RecordBinding> FirewallFormBindings();
std::span<const RecordBinding> AutoArchiveFormBindings();
std::span<const RecordBinding> OtherConnFormBindings();
std::span<const RecordBinding> ODBCFormBindings();

// The number edits of the "Service Settings" dialog, whose entries are
// checked and stored by StoreServiceNumbers (store/settings/
// ServiceSettingsRules.h) rather than by the binder.
std::span<const std::string_view> ServiceFormNumberEdits();

} // namespace kestrova
