#pragma once
// The store commands that only read the installation. The server answers
// them without the installation's writer lock, so a remote administrator who
// reads (a long listing, a large file, a search over every domain) never
// keeps the console, kestrova-admin or the mail server from writing:
//
// * settings.cfg, domains.cfg, domain.cfg, bind.dat and the files of the
//   file commands are replaced whole by rename: a reader sees the old or the
//   new file. settings.cfg (which holds the domain count) is written after
//   domains.cfg, and a load takes no more entries than both hold, so a read
//   between the two renames reads as the table before or after the change.
// * users.cfg and remote.cfg records are rewritten in place; each record is
//   read and written under a lock of its own byte range (AccountFile.h), so
//   a reader never sees half of one.
//
// Everything else (every write, the backup that packs the configuration, the
// restore) takes the writer lock as before.

#include "remote/link/CommandTable.h"

namespace kestrova::remote {

[[nodiscard]] bool ReadsOnly(LinkCommand command);

} // namespace kestrova::remote
