#pragma once
// An account record and one whole file that belongs with it (a mailing list's
// record and its member list) saved as one change for a crash.
//
// The record is rewritten in place in the domain's users.cfg and the file is
// replaced by rename, each by its own store call; between Begin and Commit
// both are covered by one intent (OperationIntent.h) under the installation's
// writer lock, held throughout: a process killed between the two writes, or
// a second write that fails, leaves the old record with the old file once the
// next program of ours recovers the installation (or Rollback runs), and
// Commit leaves the new pair.
//
// In the database storage the record lives in the database, which no intent
// of files can take back, and a file outside the configuration directory is
// not one an intent names: Begin then takes the lock alone and Covers() is
// false.
// The caller then writes the record first and the file after it, so a failure
// between them leaves a record that names a file holding its old (or, for a
// new file, no) contents, which reads as a whole list.

#include "store/install/OperationIntent.h"
#include "support/DirectoryLock.h"
#include "support/Status.h"

#include <optional>
#include <string>
#include <string_view>

namespace kestrova {

class Installation;

class AccountFileIntent {
public:
    // `domain`: the account's domain; `file`: the companion file (either
    // path form).
    AccountFileIntent(Installation& installation, std::string_view domain, std::string_view file);
    // Takes back a begun change that was not committed.
    ~AccountFileIntent();
    AccountFileIntent(const AccountFileIntent&) = delete;
    AccountFileIntent& operator=(const AccountFileIntent&) = delete;

    // Takes the writer lock and records the intent. Nothing is changed when
    // this fails.
    [[nodiscard]] Status Begin();
    // Both writes are made: flushes them, ends the intent, gives up the lock.
    // A Commit that fails has taken both back.
    [[nodiscard]] Status Commit();
    // Puts the record's file and the companion file back as they were at
    // Begin, and gives up the lock.
    void Rollback();

    bool Covers() const { return intent_.has_value() && intent_->Active(); }

private:
    Installation& installation_;
    std::string domain_;
    std::string file_;
    DirectoryLock lock_;
    std::optional<OperationIntent> intent_;
};

} // namespace kestrova
