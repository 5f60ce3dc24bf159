#pragma once
// Changing many accounts of a domain at once (kestrova-admin account set
// --where, account update): every changed record in one rewrite of each
// domain's users.cfg, so a reader, the mail server and a crash see all the
// changes or none of them.

#include "store/accounts/AccountOperations.h"
#include "store/accounts/AccountRecord.h"
#include "store/install/WriteTarget.h"
#include "support/Status.h"

#include <cstdint>
#include <span>
#include <vector>

namespace kestrova {

class Installation;

// One account a rewrite changes: its position in the domain's users.cfg, the
// RecordFingerprint of the record the caller loaded there, and the record
// that replaces it.
struct AccountRewrite {
    int32_t position = -1;
    uint32_t expected = 0;
    TAccountRecord record;
};

// The changes of one domain (the index of the domain table).
struct DomainRewrite {
    int32_t domainIndex = -1;
    std::vector<AccountRewrite> accounts;
};

// Replaces the records, under the installation's writer lock:
//
// * each domain's users.cfg is read whole, and every position must still
//   hold the record its caller loaded (the fingerprint); otherwise the call
//   refuses with StaleAccountMessage and changes nothing (the caller reads
//   the accounts again);
// * a copy with the new records, every other byte as it was (a partial
//   record at the end too), replaces each file by rename, all of them under
//   one intent (OperationIntent.h): a crash leaves every domain's old file or
//   every new one, and the files are flushed once, together;
// * the change journal gets one entry per changed account ("account saved",
//   the record before and after), flushed with the files;
// * the account cache forgets the domains, a user that does not answer
//   "Respond Once" loses its respond.dat, and the directory synchronisation
//   hears of each record, as after SaveAccount.
//
// A position given twice, a position beyond the file and an empty Alias are
// refused before anything is written.
//
// In the database storage the records are saved in one transaction of the
// library's connection (DBBeginBulk/DBEndBulk), each position checked first
// as above, and rolled back whole when one save fails; a library without
// those calls is refused, changing nothing. The journal entries follow the
// commit.
[[nodiscard]] Status RewriteAccounts(const WriteTarget& target,
                                     std::span<const DomainRewrite> domains);

} // namespace kestrova
