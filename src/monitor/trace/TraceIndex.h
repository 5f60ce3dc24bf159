#pragma once
// The optional index of the day logs, for repeated searches by address.
//
// It lives beside the logs, in the directory ".trace-index" of the logs
// directory (made by UpdateTraceIndex, never by a search), one file per day
// log ("s20260401.log.idx"). Each file lists the words of its log that hold
// an "@" (split at spaces, tabs, "<", ">", quotes, brackets, commas and
// semicolons; ASCII letters lower-cased) with the offsets of the lines that
// hold them. A search whose sender or recipient has a literal part with an
// "@" then reads only the lines the index names and the sessions around
// them, instead of every byte of every day log.
//
// The index is never trusted over the log:
// * it names the log it was made from by device, inode, size and
//   modification and change times in nanoseconds; a log that differs in
//   any of them is read as if there were no index (and a write to a log
//   always moves its change time, which no program can set back);
// * a log changed within the last two seconds is not indexed (the file
//   system's clock may not have moved yet), nor one that changed while it
//   was read, nor a ".gz" day log;
// * the file is written under a temporary name and renamed into place, and
//   carries its length and checksums: a torn or damaged index is read as no
//   index;
// * the index directory and its files must belong to this user or to the
//   owner of the logs directory and be writable by nobody else, and are
//   opened without following links; the files get the mode of their log,
//   the directory that of the logs directory, so the index is never more
//   readable than what it was made from.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

namespace kestrova::monitor {

inline constexpr const char* kTraceIndexDirectory = ".trace-index";

struct TraceIndexReport {
    unsigned built = 0;   // day logs indexed now
    unsigned current = 0; // day logs whose index was still current
    std::vector<std::string> notes; // day logs not indexed, and why
};

// Makes or renews the index of every day log of `logsDirectory` whose index
// is missing or no longer matches it.
TraceIndexReport UpdateTraceIndex(const std::string& logsDirectory);

// Whether the index can answer a search for `literal`: it holds an "@" and
// none of the characters that split words, so every line holding it holds
// it inside one indexed word.
[[nodiscard]] bool TraceIndexAnswers(std::string_view literal);

// The index directory of an open logs directory, or -1 when there is none
// that may be trusted.
[[nodiscard]] int OpenTraceIndexDirectory(int logsDirectoryFd);

// The offsets of the lines of the day log `logName` (open; `logInfo` is
// its fstat) that hold `literal` without regard to ASCII case, as its index
// says; nothing when there is no index of that log as it is now.
[[nodiscard]] std::optional<std::vector<uint64_t>>
IndexedLines(int indexDirectoryFd, const std::string& logName, const struct stat& logInfo,
             std::string_view literal);

// A seam for tests and the fuzz target: how long ago a log must have
// changed for it to be indexed (two seconds).
void SetTraceIndexQuietNs(int64_t quietNs);

} // namespace kestrova::monitor
