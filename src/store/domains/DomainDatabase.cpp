/*
 * Connects the domain table to the account database library for account storage type 2.
 * DatabaseLoadDomains replaces the in-memory table with the library's list and marks it as coming
 * from the database. The add, rename, delete, make-primary and binding calls each open their own
 * DatabaseSession through Run, which turns a zero return from the library into the session's
 * failure message.
 */
#include "store/domains/DomainDatabase.h"

#include "store/database/AccountDatabaseLibrary.h"
#include "store/domains/DomainTable.h"
#include "store/install/Installation.h"

#include <cstring>
#include <vector>

namespace kestrova {

bool UsesAccountDatabase(const Installation& installation) {
    return installation.Settings().AccountStorageType() == 2;
}

// Fills the table only once both the count and the fetch have succeeded, so any earlier failure
// leaves the current table untouched.
Status DatabaseLoadDomains(Installation& installation) {
    DatabaseSession db(installation);
    if (!db.Usable())
        return db.Failure();
    const int32_t n = db.Fn().DBGetDomainCount();
    if (n < 0)
        return db.Failure();
    DomainTable& table = installation.Domains();
    if (n > 0) {
        // The buffer holds at most MaximumDomainCount records. A larger count from the library is
        // read only up to that cap, and the loop below uses the number the library actually
        // filled.
        const int32_t wanted = std::min(n, MaximumDomainCount);
        std::vector<uint8_t> block(static_cast<std::size_t>(wanted) * DomainRecordSize);
        const int32_t filled = db.Fn().DBGetDomains(block.data(), wanted);
        // This check comes before table.Free(), so a failed fetch returns with the old table still
        // intact.
        if (auto error = db.LastError())
            return Status::Failure(*error);
        table.Free();
        table.AppendDomain("", filled);
        for (int32_t i = 0; i < filled; ++i) {
            TDomainRecord entry;
            std::memcpy(entry.Data(), block.data() + static_cast<std::size_t>(i) * DomainRecordSize,
                        DomainRecordSize);
            if (!table.AppendDomain(entry.Name(), 1))
                return Status::Failure("the domain list of the account database is too long");
            (void)table.SetBindAddress(i, entry.BindAddress());
        }
    }
    // The table is the database's list now, not a change of this process.
    table.ForgetChanges();
    // RefreshDomainTable skips a table marked like this, and MergeDomainTable only forgets its
    // changes instead of writing it to the files.
    table.SetFilledFromDatabase(true);
    return Status::Ok();
}

namespace {

// The library reports success as a nonzero result. Call turns that into a bool, so each wrapper
// below only needs to compare its DB function's return with 0.
template <class Call> Status Run(Installation& installation, Call call) {
    DatabaseSession db(installation);
    if (!db.Usable())
        return db.Failure();
    if (!call(db.Fn()))
        return db.Failure();
    return Status::Ok();
}

} // namespace

Status DatabaseAddDomain(Installation& installation, std::string_view name) {
    return Run(installation,
               [&](const auto& fn) { return fn.DBAddDomain(DBText(name).In()) != 0; });
}

Status DatabaseRenameDomain(Installation& installation, std::string_view oldName,
                            std::string_view newName) {
    return Run(installation, [&](const auto& fn) {
        return fn.DBRenameDomain(DBText(oldName).In(), DBText(newName).In()) != 0;
    });
}

Status DatabaseDeleteDomain(Installation& installation, std::string_view name) {
    return Run(installation,
               [&](const auto& fn) { return fn.DBDeleteDomain(DBText(name).In()) != 0; });
}

Status DatabaseMakeDomainPrimary(Installation& installation, std::string_view name) {
    return Run(installation,
               [&](const auto& fn) { return fn.DBMakeDomainPrimary(DBText(name).In()) != 0; });
}

Status DatabaseSetDomainIP(Installation& installation, std::string_view name,
                           std::string_view bindings) {
    return Run(installation, [&](const auto& fn) {
        return fn.DBSetDomainIP(DBText(name).In(), DBText(bindings).In()) != 0;
    });
}

} // namespace kestrova
