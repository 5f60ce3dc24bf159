#pragma once

#include "cli/CliContext.h"

namespace kestrova::cli {

// ldap sync [--dry-run] [--prune] | ldap show ADDRESS
int RunLdapCommand(CliContext& context);

// Makes the installation's directory synchronisation print one warning line
// on `err` for each account change that was done but could not be mirrored
// into the directory.
void WarnOnFailedDirectoryMirrors(Installation& installation, std::ostream& err);

} // namespace kestrova::cli
