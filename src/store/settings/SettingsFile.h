#pragma once
// settings.cfg: the global settings record, scrambled with phase 0, written
// whole and read over the record so that a shorter file from an older version
// keeps the defaults in its missing tail.

#include "store/install/WriteTarget.h"

#include <string>
#include <string_view>

namespace kestrova {

class Installation;

enum class SettingsLoadOutcome {
    Loaded,    // the file was read and the post-load steps ran
    NotFound,  // no readable settings.cfg: the record is unchanged
    ReadError, // the file exists but reading it failed: the record is unchanged
};

// Reads settings.cfg into the installation's record and runs the post-load
// steps. Returns true when the file was read; when it was missing, returns
// !strict (a fresh installation starts from the built-in defaults).
[[nodiscard]] bool LoadSettingsFile(Installation& installation, bool strict = false);
SettingsLoadOutcome LoadSettingsFileOutcome(Installation& installation);

// Loads settings bytes that did not come from the file (the fuzz target and
// tests use this): as many leading bytes as given replace the record's.
void LoadSettingsBytes(Installation& installation, std::string_view scrambledBytes);

// Writes settings.cfg and, when the domain table hook supplies it,
// domains.cfg, each through a temporary file renamed over the old one. True
// only when every file that was to be written was written.
//
// The save holds the installation's lock (InstallationLock.h) and first
// merges the domain table with the one on disk (StoreHooks::mergeDomainTable).
[[nodiscard]] bool SaveSettingsFile(const WriteTarget& target);

// Writes only the domain table: domains.cfg, and settings.cfg as it is on
// disk with the table's count and form from this process. The other settings
// fields stay as another program may have stored them since this process
// loaded them. Under the installation's lock, after the same merge.
[[nodiscard]] bool SaveDomainTableFile(const WriteTarget& target);

// The record scrambled for settings.cfg.
std::string ScrambledSettingsBytes(const Installation& installation);

} // namespace kestrova
