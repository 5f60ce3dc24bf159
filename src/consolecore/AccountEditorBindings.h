#pragma once
// The controls of the account editor and the record fields they show, one
// binding each, with the pages (AccountEditorKinds.h) that show them. The
// composite controls that pack several fields (the user type, the mailing
// list's member source and its Reply-To:/From: handling) are not here: the
// editor packs them itself.

#include "consolecore/RecordBindings.h"

#include <span>

namespace kestrova {

// The bindings of TAccountRecord, for the pages of every record kind.
std::span<const RecordBinding> AccountEditorBindings();
// The bindings of TRemoteAccountRecord, on the remote account page.
std::span<const RecordBinding> RemoteAccountEditorBindings();

} // namespace kestrova
