#pragma once
// The account a remote session logged in as, and the check made before each
// of the session's commands: the account must still exist, still be an
// Administrator and still have the password it logged in with. The check is
// a stat of the domain's users.cfg while that file has not changed since the
// last look; only a change (or a file changed so recently that its times
// could hide another change) looks at the account again: one read of the
// record where it was last found, a scan of the file when it moved. In the
// database storage mode every check looks the account up.

#include "store/accounts/AccountOperations.h"

#include <cstdint>
#include <ctime>
#include <string>
#include <sys/types.h>

namespace kestrova {

class Installation;

class SessionAccount {
public:
    // After an accepted log-in of `account`.
    void Take(const Installation& installation, const AuthenticatedAccount& account);
    bool Taken() const { return taken_; }
    const std::string& Address() const { return address_; }

    // Whether the account still may administer; false with `why` ("the
    // account was deleted", "the account is no administrator any more", "the
    // account's password or aliases changed") when not. The caller holds the store
    // lock as for any account read.
    [[nodiscard]] bool StillAdministrator(Installation& installation, std::string& why);

    // The fingerprint of what the check compares: the aliases, the password
    // and the user type.
    static uint64_t Fingerprint(const TAccountRecord& record);

private:
    struct Generation {
        bool valid = false;
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        timespec modified{};
        timespec changed{};
        bool operator==(const Generation&) const;
    };
    // The file's generation now; invalid when it cannot be looked at or
    // changed too recently to be trusted.
    Generation Look() const;

    bool taken_ = false;
    std::string domain_;
    std::string address_;  // the first alias @ the domain
    std::string usersFile_; // host path; empty in the database mode
    uint64_t fingerprint_ = 0;
    int32_t position_ = -1; // where the account was last found in usersFile_
    Generation seen_;
};

} // namespace kestrova
