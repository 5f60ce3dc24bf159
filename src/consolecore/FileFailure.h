#pragma once
// How the console reports a file of the installation that could not be read
// or written, locally or through the Control service.

namespace kestrova {

class Notifier;
namespace remote {
class ConfigFileAccess;
}

// A local failure is the file error, a refusal of the Control service the
// remote error. A broken link says nothing here: the console tells "User has
// been disconnected from the server" once it notices, and a remote error
// before that would blame the version for a dropped connection.
void ReportFileFailure(Notifier& notifier, const remote::ConfigFileAccess& files);

} // namespace kestrova
