#pragma once
// The writer lock of an installation as the store operations take it, and the
// check that a write addressed by position still finds the record its caller
// loaded.
//
// Every read-modify-write of the configuration files (users.cfg, remote.cfg,
// domain.cfg, bind.dat, domains.cfg, settings.cfg, the list files) holds the
// installation's DirectoryLock, so the console, kestrova-admin,
// kestrova-controld and the server's own programs never build on a file that
// another of them is rewriting. A write by position also compares, under that
// lock, the record now at the position with the fingerprint of the record the
// caller loaded, and refuses with one message when they differ.

#include "support/DirectoryLock.h"
#include "support/Status.h"

#include <cstdint>
#include <span>
#include <string_view>

namespace kestrova {

struct InstallPaths;

// The refusals of a write whose position no longer holds what the caller
// loaded. Callers tell them from other failures with IsStaleRecordRefusal.
inline constexpr std::string_view StaleAccountMessage =
    "The account was changed or removed by another program; the list is reloaded.";
inline constexpr std::string_view StaleRemoteAccountMessage =
    "The remote account was changed or removed by another program; the list is reloaded.";
inline constexpr std::string_view StaleDomainMessage =
    "The domain was changed or removed by another program; the list is reloaded.";

[[nodiscard]] bool IsStaleRecordRefusal(const Status& status);

// A non-zero 32-bit fingerprint of a record's bytes (unscrambled), as its
// caller loaded it. 0 is never returned: it means "no check" in the store's
// calls and on the link.
[[nodiscard]] uint32_t RecordFingerprint(std::span<const uint8_t> bytes);

// Takes the writer lock of the installation's configuration directory. A
// directory that does not exist is created first when `create` is set (a
// first save into an empty installation); otherwise there is nothing to lock
// and the call succeeds without holding the lock.
[[nodiscard]] Status LockInstallation(const InstallPaths& paths, DirectoryLock& lock,
                                      bool create = false);

} // namespace kestrova
