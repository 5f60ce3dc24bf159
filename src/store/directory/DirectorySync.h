#pragma once
// The shared address book: every User account saved or deleted while
// "Shared Address Book (LDAP User Synchronization)" is on is mirrored into the
// directory as one inetOrgPerson entry. A mirror never makes the account
// operation fail; a mirror that fails is written to the installation's log
// (directory.log in the logs directory) with the account and the directory's
// answer, and reported to the caller that asks.
//
// Synchronisations are serialised by lock 1 of the process-wide table; the
// client library is loaded for each one and unloaded after it; connecting and
// every wait for an answer are bounded.

#include "store/directory/DirectoryEntry.h"
#include "store/install/StoreHooks.h"
#include "support/Status.h"

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova {

class Installation;
class TAccountRecord;

// The bypass list's file in the configuration directory.
inline constexpr std::string_view DirectoryBypassFileName = "ldapbypass.dat";
// The log of failed mirrors, in the settings' logs directory.
inline constexpr std::string_view DirectoryLogFileName = "directory.log";

struct DirectoryMirrorResult {
    enum State {
        Mirrored, // the directory took the change
        Skipped,  // nothing to do: not a User, no suffix, bypassed, no library
        Failed,   // the directory could not be reached or refused the change
    } state = Skipped;
    std::string account; // the first address (UTF-8)
    std::string detail;  // why it was skipped or failed
};

// Mirrors one change; what happened, for callers that report it. Failures are
// logged here.
DirectoryMirrorResult MirrorAccountToDirectory(Installation& installation, std::string_view domain,
                                               const TAccountRecord& record,
                                               AccountChangeKind change);

// The store's hook: as above, never reporting anything.
void SyncAccountToDirectory(Installation& installation, std::string_view domain,
                            const TAccountRecord& record, AccountChangeKind change);

// Installs SyncAccountToDirectory as the installation's hook.
void InstallDirectorySync(Installation& installation);

// Appends one line to the installation's directory log; false when it could
// not be written.
bool WriteDirectoryLog(const Installation& installation, std::string_view line);

// --- the whole store against the directory --------------------------------

struct DirectoryPlanItem {
    enum Action { Add, Change, Remove } action;
    std::string name;     // the entry's name
    std::string domain;   // empty for an entry that no account stands for
    DirectoryEntry entry; // what the store would write (Add, Change)
};

struct DirectoryPlan {
    std::vector<DirectoryPlanItem> items;
    int accounts = 0;  // User accounts of the store that are not bypassed
    int unchanged = 0; // of them, entries that are already as the store has them
};

// Compares the store with the directory: the entries a complete pass would
// add, change and (with `prune`) remove. Only entries named like an account
// (cn=ADDRESS directly below a domain's base, ADDRESS in that domain) are
// ever proposed for removal. Fails when the directory cannot be read.
[[nodiscard]] Status PlanDirectorySync(Installation& installation, bool prune, DirectoryPlan& plan);

struct DirectoryPassProgress {
    int done = 0;
    int total = 0;
    std::string account;
};

struct DirectoryPassResult {
    int done = 0;
    int failed = 0;
    bool cancelled = false;
    std::vector<std::string> failures; // "address: reason" (UTF-8)
    std::string problem;               // why the pass could not run at all
};

// Carries out the items of a plan on one connection, in order; stops between
// items when `cancel` is set.
DirectoryPassResult
ApplyDirectoryPlan(Installation& installation, const DirectoryPlan& plan,
                   const std::function<void(const DirectoryPassProgress&)>& progress,
                   const std::atomic<bool>* cancel = nullptr);

// "Complete User Synchronization": every User account of every domain, in
// table order, sent as an added entry (an entry that exists already stays as
// it is). Stops between accounts when `cancel` is set.
DirectoryPassResult
CompleteUserSynchronization(Installation& installation,
                            const std::function<void(const DirectoryPassProgress&)>& progress,
                            const std::atomic<bool>* cancel = nullptr);

} // namespace kestrova
