#pragma once
// How the console reports a file of the installation that could not be read
// or written, locally or through the Control service.

#include <string_view>

namespace kestrova {

class Notifier;
class ConfigFileAccess;

// A write refused because someone else changed the file since it was opened
// says so (the window keeps the edit, so it can be copied before the file is
// opened again). Otherwise a local failure is the file error, a refusal of the
// Control service the remote error. A broken link says nothing here: the
// console tells "User has been disconnected from the server" once it notices,
// and a remote error before that would blame the version for a dropped
// connection.
void ReportFileFailure(Notifier& notifier, const ConfigFileAccess& files);

// For windows that name a failed write with a text of their own: the refusal
// of a file changed by someone else as above, any other failure with
// `otherwise`.
void ReportWriteFailure(Notifier& notifier, const ConfigFileAccess& files,
                        std::string_view otherwise);

} // namespace kestrova
