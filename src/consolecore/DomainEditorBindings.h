#pragma once
// The controls of the domain editor and the fields of the domain settings
// they show. The wiring is the control column of the domain settings' field
// table (store/domains/DomainConfig.h), so a field, its size and its control
// are written once; here each gets its conversion.

#include "consolecore/RecordBindings.h"

#include <span>

namespace kestrova {

std::span<const RecordBinding> DomainEditorBindings();

} // namespace kestrova
