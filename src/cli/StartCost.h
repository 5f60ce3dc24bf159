#pragma once
// What a command costs kestrova-admin at start.

#include <string>
#include <vector>

namespace kestrova::cli {

// True for the commands that only read the installation's records and need
// neither TLS, nor patterns, nor compression: they run without loading those
// libraries. Every other command has them loaded before it starts, so that a
// broken library stops it before its first change (support/OnDemandLibraries.h).
bool ReadsRecordsOnly(const std::string& command, const std::vector<std::string>& args);

} // namespace kestrova::cli
