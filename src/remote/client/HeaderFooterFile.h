#pragma once
// Reads and writes "tags.dat" of the administered installation, locally or
// through the Control service.

#include "store/accounts/AccountOperations.h"
#include "store/settings/HeaderFooterTags.h"
#include "support/Status.h"

namespace kestrova {
struct InstallPaths;
}

namespace kestrova {
class ConfigFileAccess;
} // namespace kestrova
namespace kestrova::remote {

// The tags of the installation. Locally a missing file reads as missing (the
// default directions); through the link a missing file arrives as an empty
// one. A file that exists but cannot be read is a failure.
StoreResult<HeaderFooterTags> ReadHeaderFooterTags(ConfigFileAccess& files,
                                                   const InstallPaths& paths);

// Replaces the file whole; on failure the old file stays and the failure is
// returned for the caller to report.
Status WriteHeaderFooterTags(ConfigFileAccess& files, const InstallPaths& paths,
                             const HeaderFooterTags& tags);

} // namespace kestrova::remote
