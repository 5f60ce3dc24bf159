#pragma once
// Host facilities that the suite takes from Windows, stood in for by this
// machine's own: the program's directory, free disk space, the temporary
// directory and processor affinity.

#include <cstdint>
#include <string>

namespace kestrova::platform {

// Directory of the running executable, host form, with a trailing "/".
std::string ExecutableDirectory();

// Free bytes available to this process on the file system holding `path`;
// INT64_MAX when the query fails.
int64_t DiskFreeBytes(const std::string& hostPath);

// The size of the file system holding `path` and the bytes available to this
// process on it; false when the query fails.
bool DiskSpace(const std::string& hostPath, int64_t& freeBytes, int64_t& sizeBytes);

// The value of TEMP (then TMPDIR), empty when neither is set or both are empty.
std::string TemporaryDirectoryFromEnvironment();

// Whether the system behaves as the Windows NT family, which decides between
// service control and window messages, and enables the options and imports
// that only that family has. This platform controls its services through
// their channels as the NT family does, so the answer is yes.
constexpr bool IsWindowsNT() { return true; }

// Binds the process to every processor (`all`) or to the first one only.
// Returns false when the system refuses; callers ignore that, as the setting is
// advice to the scheduler.
bool SetProcessorAffinity(bool all);

} // namespace kestrova::platform
