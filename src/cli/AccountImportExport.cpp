// kestrova-admin account export and import: a domain's accounts as a CSV file,
// and a CSV file checked row by row before any account is written.

#include "cli/AccountCommand.h"
#include "cli/Csv.h"
#include "cli/Json.h"
#include "store/files/ConfigFileAccess.h"
#include "store/accounts/AccountEditorRules.h"
#include "store/accounts/AccountFieldText.h"
#include "store/accounts/AccountOperations.h"
#include "store/accounts/AccountSaveChecks.h"
#include "store/accounts/Groups.h"
#include "store/accounts/MailboxClashIndex.h"
#include "store/domains/DomainOperations.h"
#include "store/install/Installation.h"
#include "store/install/InstallationLock.h"
#include "store/install/StoreAccess.h"
#include "support/DirectoryLock.h"
#include "support/FileSystem.h"
#include "support/PathForm.h"
#include "support/Strings.h"

#include <algorithm>
#include <iostream>
#include <ostream>
#include <set>

namespace kestrova::cli {

// Every field name of every kind, once, in table order; the numeric Kind
// field is replaced by the Kind column of kind names.
std::vector<std::string> AccountCommand::ExportColumns() {
    // "Kind" is seeded into seen, so a table field of that name is never added, and a name that
    // several kinds share keeps the place where it first appears in kKindNames order.
    std::vector<std::string> columns{"Kind"};
    std::set<std::string> seen{"Kind"};
    for (const KindName& k : kKindNames) {
        for (const AccountField& field : AccountFieldTable(k.kind)) {
            if (seen.insert(std::string(field.name)).second)
                columns.emplace_back(field.name);
        }
    }
    return columns;
}

// Unlike Import, Export neither checks context_.remote nor takes the installation writer lock, and
// accounts come out in the order the listing gives them.
int AccountCommand::Export() {
    if (context_.args.size() != 1)
        return Fail(ExitUsage, "account export needs exactly one DOMAIN");
    int32_t index = 0;
    std::string domain;
    if (const int rc = ResolveDomain(context_.args[0], index, domain); rc != ExitSuccess)
        return rc;
    AccountListing listing;
    if (const Status opened = store_.OpenAccounts(domain, listing); !opened)
        return Fail(ExitFailed, Utf8(opened.message()));
    const std::vector<std::string> columns = ExportColumns();
    // Data to be read back: unescaped, control characters and all.
    std::ostream& csv = context_.DataOut();
    csv << CsvLine(columns);
    while (listing.Next()) {
        const TAccountRecord record = listing.Record();
        const AccountKind kind = record.KindOf();
        // Every cell starts empty, and a column that FindAccountField does not know for this row's
        // kind stays empty, so each line has as many fields as the header.
        CsvRow row(columns.size());
        row[0] = KindCliName(kind);
        for (std::size_t c = 1; c < columns.size(); ++c) {
            if (const AccountField* field = FindAccountField(kind, columns[c]))
                row[c] = Utf8(AccountFieldValueText(record, *field));
        }
        csv << CsvLine(row);
    }
    // Lines already written stay in the output when the listing fails part way; only the exit code
    // and message show that the file is incomplete.
    if (listing.Failed())
        return Fail(ExitFailed, Utf8(listing.FailureMessage()));
    return ExitSuccess;
}

// Plain alias items go lowercased into exact. An account with any item for which
// HasWildcardOrGroup holds adds its whole alias text, once, to patterns, because AliasMatches
// later tests each new alias against that whole list.
int AccountCommand::CollectAliases(const std::string& domain, ExistingAliases& existing) {
    AccountListing listing;
    if (const Status opened = store_.OpenAccounts(domain, listing); !opened)
        return Fail(ExitFailed, Utf8(opened.message()));
    while (listing.Next()) {
        const std::string aliases = listing.Record().Alias();
        bool pattern = false;
        for (const std::string& item : SplitList(aliases, ';')) {
            if (HasWildcardOrGroup(item))
                pattern = true;
            else
                existing.exact.insert(LowerCase(item));
        }
        if (pattern)
            existing.patterns.push_back(aliases);
    }
    if (listing.Failed())
        return Fail(ExitFailed, Utf8(listing.FailureMessage()));
    return ExitSuccess;
}

// The steps run in order: parse the file, lock, collect existing aliases and mailboxes, check each
// row, recheck after Refresh, then write all records in one append or none. --dry-run stops before
// the write.
int AccountCommand::Import() {
    if (context_.remote)
        return context_.RefuseRemote("account import");
    const bool dryRun = context_.TakeFlag("--dry-run");
    if (context_.args.size() != 2)
        return Fail(ExitUsage, "account import needs DOMAIN and FILE.csv");
    int32_t index = 0;
    std::string domain;
    if (const int rc = ResolveDomain(context_.args[0], index, domain); rc != ExitSuccess)
        return rc;
    // The read is capped at 1024 * 1024 * 1024 = 1,073,741,824 bytes, and a failed read ends with
    // ExitFailed before anything is parsed.
    const auto text = ReadFileBytes(context_.args[1], 1024u * 1024u * 1024u);
    if (!text)
        return Fail(ExitFailed, "cannot read " + context_.args[1]);
    const auto rows = ParseCsv(*text);
    if (!rows)
        return Fail(ExitUsage, context_.args[1] + ": a quoted field is never closed");
    if (rows->empty())
        return Fail(ExitUsage, context_.args[1] + " has no header row");
    const CsvRow& header = rows->front();
    const auto kindColumn = std::find(header.begin(), header.end(), "Kind");
    if (kindColumn == header.end())
        return Fail(ExitUsage, context_.args[1] + ": the header row has no Kind column");

    // The checks and the write hold the installation's writer lock, so
    // no other writer adds a clashing alias between them.
    DirectoryLock lock;
    if (const Status locked = LockInstallation(installation_.Paths(), lock); !locked)
        return Fail(ExitFailed, Utf8(locked.message()));
    ExistingAliases existing;
    if (const int rc = CollectAliases(domain, existing); rc != ExitSuccess)
        return rc;
    AccountGroups groups(installation_.Paths().ConfigDir);
    // The mailbox names and passwords of the domains this one's logins meet,
    // read once for all rows instead of once per row.
    MailboxClashIndex mailboxes(installation_, index);
    // records and recordRows grow together, so recordRows[i] is the parsed-row index of
    // records[i], which names the row if the recheck after Refresh refuses it.
    std::vector<TAccountRecord> records;
    std::vector<std::size_t> recordRows;
    records.reserve(rows->size());
    recordRows.reserve(rows->size());
    // Holds pairs of lowercased username and exact password from rows already accepted, so two
    // rows of this file that would clash with each other are caught before either is in the store.
    std::set<std::pair<std::string, std::string>> newMailboxes;
    const auto clashMessage = [](const TAccountRecord& record) {
        return std::string(kCheckMailboxDuplicityMessage) +
               " (another account has the mailbox name \"" + Utf8(record.User().Username()) +
               "\" with the same password)";
    };
    // Every row is checked and every bad one reported (with its line in the
    // file); one bad row keeps the whole file out.
    std::size_t badRows = 0;
    // The code passed in comes back unused; badRows alone decides the outcome after the loop.
    const auto bad = [&](int rc) {
        ++badRows;
        return rc;
    };
    for (std::size_t r = 1; r < rows->size(); ++r) {
        const CsvRow& row = (*rows)[r];
        // rows[0] is the header, so r = 1 is reported as "row 2: ".
        const std::string where = "row " + std::to_string(r + 1) + ": ";
        // The field count is checked first, so the Kind index and every row[c] below stay in
        // range.
        if (row.size() != header.size()) {
            bad(Fail(ExitUsage, where + "has " + std::to_string(row.size()) +
                                    " fields, the header " + std::to_string(header.size())));
            continue;
        }
        const std::string& kindText = row[static_cast<std::size_t>(kindColumn - header.begin())];
        const auto kind = ParseKind(kindText);
        if (!kind) {
            bad(Fail(ExitUsage, where + "unknown account kind \"" + kindText + "\""));
            continue;
        }
        // Only non-empty cells become Name=value assignments, so an empty cell leaves that field
        // as NewRecord sets it. Kind is skipped because kind already picked the field table for
        // the lookup.
        std::vector<std::string> assignments;
        for (std::size_t c = 0; c < header.size(); ++c) {
            if (header[c] != "Kind" && !row[c].empty())
                assignments.push_back(header[c] + "=" + row[c]);
        }
        TAccountRecord record;
        if (const int rc = NewRecord(
                *kind, assignments,
                [&](const std::string& n) { return FindAccountField(*kind, n); }, domain, record,
                where);
            rc != ExitSuccess) {
            bad(rc);
            continue;
        }
        const AccountCheckOutcome outcome = CheckAccountRecord(
            SaveRequest(record, nullptr, index, domain), installation_.Settings());
        if (!outcome.Passed()) {
            bad(Refuse(outcome, record, domain, where));
            continue;
        }
        bool aliasTaken = false;
        for (const std::string& item : SplitList(record.Alias(), ';')) {
            const std::string lower = LowerCase(item);
            // Inserting into exact also records the alias for later rows, so a second row naming
            // the same alias in any letter case is refused. The patterns are tried only for an
            // item not yet taken.
            bool taken = !existing.exact.insert(lower).second;
            for (std::size_t p = 0; !taken && p < existing.patterns.size(); ++p)
                taken = AliasMatches(item, existing.patterns[p], &groups);
            // Only the first taken alias of a row is reported, but the loop goes on, so the row's
            // other aliases still enter exact.
            if (taken && !aliasTaken) {
                aliasTaken = true;
                bad(Fail(ExitUsage, where + "an account of " + Utf8(domain) +
                                        " already answers to \"" + Utf8(item) + "\""));
            }
        }
        if (aliasTaken)
            continue;
        // Mailbox checks cover only User rows with a password; the same lowercased name with a
        // different password is not a clash.
        if (record.KindOf() == AccountKind::User && !record.User().Password().empty()) {
            const auto mailbox =
                std::make_pair(LowerCase(record.User().Username()), record.User().Password());
            if (!newMailboxes.insert(mailbox).second) {
                bad(Fail(ExitUsage, where + "another row has the mailbox name \"" +
                                        Utf8(record.User().Username()) +
                                        "\" with the same password"));
                continue;
            }
            const auto clash =
                mailboxes.Clash(record.User().Username(), record.User().Password(), record.Alias());
            // A Clash that cannot be answered stops the whole import with ExitFailed at once,
            // while a clash only refuses this row.
            if (!clash)
                return Fail(ExitFailed, Utf8(clash.message()));
            if (clash.value()) {
                bad(Fail(ExitUsage, where + clashMessage(record)));
                continue;
            }
        }
        // Only rows that passed every check reach this point; the record and its row index are
        // kept for the write and the recheck.
        mailboxes.Add(record);
        records.push_back(record);
        recordRows.push_back(r);
    }
    // Writers of this program wait for the lock held since the files were
    // read; a writer that does not take it may still have changed a users.cfg.
    // Any domain whose file is no longer the one read is read again, and every
    // row checked against it once more.
    const auto changed = mailboxes.Refresh();
    if (!changed)
        return Fail(ExitFailed, Utf8(changed.message()));
    // The loop runs only when Refresh reports a change, and it repeats just the store clash test
    // for accepted User rows that have a password.
    for (std::size_t i = 0; *changed && i < records.size(); ++i) {
        const TAccountRecord& record = records[i];
        if (record.KindOf() != AccountKind::User || record.User().Password().empty())
            continue;
        const auto clash =
            mailboxes.Clash(record.User().Username(), record.User().Password(), record.Alias());
        if (!clash)
            return Fail(ExitFailed, Utf8(clash.message()));
        if (clash.value())
            bad(Fail(ExitUsage,
                     "row " + std::to_string(recordRows[i] + 1) + ": " + clashMessage(record)));
    }
    // The total counts data rows only: 10 data rows with 3 refused give "3 of 10 rows are
    // refused".
    if (badRows != 0)
        return Fail(ExitUsage, std::to_string(badRows) + " of " + std::to_string(rows->size() - 1) +
                                   " rows are refused; nothing was imported");
    // A dry run has still taken the lock and run every check and the recheck; it differs from a
    // real import only in skipping AppendAccounts.
    if (dryRun) {
        context_.out << "would import " << records.size() << " accounts into " << Utf8(domain)
                     << " (--dry-run: nothing was written)\n";
        return ExitSuccess;
    }
    // One write for all rows: a stopped import leaves users.cfg as it was.
    if (const Status appended = AppendAccounts(installation_, index, records); !appended)
        return Fail(ExitFailed, "nothing was imported: " + Utf8(appended.message()));
    context_.out << "imported " << records.size() << " accounts into " << Utf8(domain) << '\n';
    return ExitSuccess;
}

} // namespace kestrova::cli
