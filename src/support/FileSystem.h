#pragma once
// File-system helpers used by every load and save. They accept a path in
// either form (stored or host) and convert it to the host form themselves.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova {

bool DirectoryExists(std::string_view path);
bool FileExists(std::string_view path);
// True when anything exists at the path (file, directory or other).
bool PathExists(std::string_view path);

// The modes of the installation's files. A new file is the owner's alone
// (0600), a new directory too (0700), whatever the umask. A file written over
// another keeps the old file's read and write bits, never an execute,
// setuid, setgid or sticky bit, and a file that holds passwords (see
// IsPrivateFileName) never keeps a group or world bit either: a replacement
// may narrow a mode, never widen it.
inline constexpr unsigned NewFileMode = 0600;
inline constexpr unsigned NewDirectoryMode = 0700;
// users.cfg, remote.cfg, settings.cfg and odbc.ini (letter case ignored):
// the files that hold passwords or the database's connection text.
bool IsPrivateFileName(std::string_view name);
// The mode for a file named `name` (any path; only its last part counts)
// that replaces one of mode `oldMode`, or NewFileMode when `existed` is false.
unsigned ReplacementFileMode(std::string_view name, bool existed, unsigned oldMode);

// Creates the directory and every missing parent (each 0700). A trailing
// separator is ignored; paths of 2 characters or fewer are not created.
// Returns whether the directory exists afterwards.
bool ForceDirectories(std::string_view path);

// Deletes every file below the directory, recursing into subdirectories but
// never into a link (a link is removed itself), then the directory itself;
// returns whether everything was removed. A path that is a link to a
// directory is not a tree: false, and nothing is removed.
bool DeleteTree(std::string_view path);

// The file's modification time as a packed DOS date and time (date in the high
// word, time with two-second resolution in the low word), 0 when it is missing.
int32_t FileStamp(std::string_view path);

// Size in bytes, 0 when missing (sizes beyond 2 GiB are reported as INT32_MAX).
int32_t FileSizeOf(std::string_view path);

// Opens a file for reading without ever waiting on it: a named pipe or a
// device placed at the path (by anyone who can write in its directory) would
// otherwise block the open or the reads for good. Links are followed. The
// descriptor (close-on-exec, blocking again for the reads of a regular file),
// or -errno: -EISDIR for a directory, -EINVAL for anything else that is not a
// regular file, which is never read.
int OpenRegularFile(std::string_view path);

// Reads at most `maxBytes` bytes of a regular file, opened as OpenRegularFile
// does; 0 or the errno value (ENOENT when missing, EINVAL when not a regular
// file).
int ReadRegularFile(std::string_view path, std::size_t maxBytes, std::string& bytes);

// A message for a failed read of `path` (host form in the text): "<path> is
// not a regular file" for EINVAL and EISDIR, "cannot read <path>: <reason>"
// otherwise.
std::string FileReadProblem(std::string_view path, int error);

// Reads at most `maxBytes` bytes of a regular file; nothing when the file is
// missing, unreadable or not a regular file (never waiting on a pipe).
std::optional<std::string> ReadFileBytes(std::string_view path, std::size_t maxBytes);

// Writes the whole file through a temporary file beside it that is flushed to
// disk and renamed over the old one, so a crash leaves either the old or the
// new contents, never half of a file. Returns false when any step fails. A
// failure before the rename leaves the old file untouched; a failure to flush
// the directory after the rename does not: the name holds the new contents
// then, and only a crash of the machine before the directory reaches the
// disk could bring the old ones back. A caller that must know which it has
// reads the file again.
[[nodiscard]] bool WriteFileReplacing(std::string_view path, std::string_view data);

} // namespace kestrova
