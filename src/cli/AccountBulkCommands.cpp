// kestrova-admin account set DOMAIN --where FIELD=VALUE ... and account update
// FILE.csv: many accounts changed in one rewrite of each domain's users.cfg,
// every account checked first, nothing written when one is refused.

#include "cli/AccountCommand.h"
#include "cli/Csv.h"
#include "store/accounts/AccountFieldText.h"
#include "store/accounts/AccountRewrite.h"
#include "store/accounts/AccountSaveChecks.h"
#include "store/install/InstallationLock.h"
#include "support/FileSystem.h"
#include "support/Strings.h"

#include <algorithm>
#include <map>
#include <ostream>
#include <set>

namespace kestrova::cli {

namespace {

// The fields no bulk change sets: what makes an account itself (its kind, the
// addresses it answers to, its mailbox) and its secrets. One value for many
// accounts would make them clash, and a per-account value needs the checks of
// `account set ADDRESS`, which looks at the whole installation for each one.
const char* BulkRefusal(std::string_view field) {
    // Each test compares the whole name, so a name that only begins with Kind is not refused here.
    // Both kind fields get the same message.
    if (SameText(field, "Kind") || SameText(field, "ListServerFlag"))
        return "an account's kind is chosen when it is added";
    if (SameText(field, "Alias") || SameText(field, "Username") ||
        SameText(field, "MailboxPath"))
        return "every account has its own; change it with account set ADDRESS";
    // Any name ending in Password is refused. The size check keeps substr from being given a start
    // past the beginning of names shorter than eight characters.
    if (field.size() >= 8 && SameText(field.substr(field.size() - 8), "Password"))
        return "passwords are changed one account at a time (account passwd ADDRESS)";
    // nullptr means the field may be set in bulk. CheckBulkFields still asks whether any kind has
    // it.
    return nullptr;
}

// The store's "*" and "?" (any run, any one character), letter case ignored;
// every other character stands for itself.
bool PatternMatches(std::string_view pattern, std::string_view text) {
    // Latin-1 letters fold as the store's comparisons fold them.
    const auto fold = [](char c) {
        // The cast keeps bytes 0x80 and above non-negative. ASCII A-Z and 0xC0-0xDE, except 0xD7,
        // move up by 32, so 'Q' (0x51) becomes 'q' (0x71).
        const auto u = static_cast<unsigned char>(c);
        return (u >= 'A' && u <= 'Z') || (u >= 0xC0 && u <= 0xDE && u != 0xD7) ? u + 32 : u;
    };
    const auto same = [&fold](char a, char b) { return fold(a) == fold(b); };
    std::size_t p = 0, t = 0;
    // star is the pattern index of the latest * and mark is the text index where that star's match
    // ends. npos means no star has been seen, so a mismatch fails at once.
    std::size_t star = std::string_view::npos, mark = 0;
    while (t < text.size()) {
        // A star is tested before ?, so every * in the pattern is a wildcard. It first matches
        // nothing.
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = t;
        } else if (p < pattern.size() && (pattern[p] == '?' || same(pattern[p], text[t]))) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            // On a mismatch after a star, the star takes one more text character and the pattern
            // resumes just after it. With "a*c" against "abbc", mark goes 1, 2, 3 before c
            // matches.
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    // Once the text is used up, only trailing stars may remain. So "ab*" matches "ab", but "ab?"
    // does not.
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

// Kind always counts because Matches compares it by kind name. Any other name counts when at least
// one kind in kKindNames has that field.
bool AnyKindHas(std::string_view field) {
    if (SameText(field, "Kind"))
        return true;
    for (const KindName& k : kKindNames) {
        if (FindAccountField(k.kind, field))
            return true;
    }
    return false;
}

} // namespace

// Removes each --where and its value from context_.args in place, leaving DOMAIN and the
// assignments behind. An error returns with terms and args already partly changed.
int AccountCommand::TakeWhere(std::vector<WhereTerm>& terms) {
    auto& args = context_.args;
    for (std::size_t i = 0; i < args.size();) {
        if (args[i] != "--where") {
            ++i;
            continue;
        }
        if (i + 1 >= args.size())
            return Fail(ExitUsage, "--where needs FIELD=VALUE");
        const std::string term = args[i + 1];
        // Erasing both entries moves the next argument to index i, so i is not advanced here.
        args.erase(args.begin() + static_cast<std::ptrdiff_t>(i),
                   args.begin() + static_cast<std::ptrdiff_t>(i + 2));
        const std::size_t eq = term.find('=');
        // eq == 0 refuses an empty field name such as "=x". An empty value is kept, and it then
        // matches only an empty field text.
        if (eq == std::string::npos || eq == 0)
            return Fail(ExitUsage, "--where \"" + term + "\" is not FIELD=VALUE");
        WhereTerm where;
        where.field = term.substr(0, eq);
        if (!AnyKindHas(where.field))
            return Fail(ExitUsage, "--where: no account has a field named \"" + where.field + "\"");
        // The value becomes Latin-1 like the store's texts. The label names the term in Latin1's
        // failure message.
        if (const int rc = Latin1(term.substr(eq + 1), "--where " + where.field, where.value);
            rc != ExitSuccess)
            return rc;
        terms.push_back(std::move(where));
    }
    return ExitSuccess;
}

// Terms are joined with "and": the first failing term ends the test. With no terms, every account
// matches.
bool AccountCommand::Matches(const TAccountRecord& record, const std::vector<WhereTerm>& terms) {
    const AccountKind kind = record.KindOf();
    for (const WhereTerm& term : terms) {
        // Kind matches either the command-line kind name (for example "mailing-list" or "mail*")
        // or the text of the kind's numeric Kind field when its table has one.
        if (SameText(term.field, "Kind")) {
            const AccountField* number = FindAccountField(kind, "Kind");
            if (!PatternMatches(term.value, KindCliName(kind)) &&
                !(number && PatternMatches(term.value, AccountFieldValueText(record, *number))))
                return false;
            continue;
        }
        const AccountField* field = FindAccountField(kind, term.field);
        // A term on a field this account's kind lacks rejects the account instead of being
        // skipped. So a term on a field only users have never selects other kinds.
        if (!field)
            return false;
        const std::string text = AccountFieldValueText(record, *field);
        if (PatternMatches(term.value, text))
            continue;
        // An alias list matches when one of its addresses does.
        bool item = false;
        // Alias text holds ;-separated items. Alias=bob matches "Bob;bob.smith" through its first
        // item even though the whole text differs, and each item is trimmed first.
        if (SameText(term.field, "Alias")) {
            for (const std::string& alias : SplitList(text, ';'))
                item = item || PatternMatches(term.value, Trim(alias));
        }
        if (!item)
            return false;
    }
    return true;
}

// Only names are checked here, before any account is read, so a refused field fails without a pass
// over the domain. Values are checked per account in ChangeOne, and `where` prefixes every
// message.
int AccountCommand::CheckBulkFields(const std::vector<std::string>& assignments,
                                    const std::string& where) {
    for (const std::string& assignment : assignments) {
        const std::size_t eq = assignment.find('=');
        if (eq == std::string::npos || eq == 0)
            return Fail(ExitUsage, where + "\"" + assignment + "\" is not FIELD=VALUE");
        const std::string name = assignment.substr(0, eq);
        if (const char* refusal = BulkRefusal(name))
            return Fail(ExitUsage, where + name + " is not changed in bulk: " + refusal);
        if (!AnyKindHas(name))
            return Fail(ExitUsage, where + "no account has a field named \"" + name + "\"");
    }
    return ExitSuccess;
}

// Works on a copy of old, so the listing's record is never altered.
int AccountCommand::ChangeOne(const std::string& domain, int32_t domainIndex, int32_t position,
                              const TAccountRecord& old,
                              const std::vector<std::string>& assignments, const std::string& where,
                              BulkChanges& changes) {
    const AccountKind kind = old.KindOf();
    const std::string address = Utf8(old.FirstAlias() + "@" + domain);
    TAccountRecord record = old;
    for (const std::string& assignment : assignments) {
        // The assignments have passed CheckBulkFields, so eq is found and positive here.
        const std::size_t eq = assignment.find('=');
        const std::string name = assignment.substr(0, eq);
        const AccountField* field = FindAccountField(kind, name);
        // A name that some kind has may still be missing from this account's kind. The --where
        // Kind hint is added only when `where` is empty, as it is for set --where.
        if (!field)
            return Fail(ExitUsage, where + address + " is a " + KindCliName(kind) +
                                       ", which has no field " + name +
                                       (where.empty() ? " (add --where Kind=...)" : ""));
        std::string value;
        if (const int rc = Latin1(assignment.substr(eq + 1), where + name, value);
            rc != ExitSuccess)
            return rc;
        if (const Status set = SetAccountFieldFromText(record, *field, value); !set)
            return Fail(ExitUsage, where + address + ": " + Utf8(set.message()));
    }
    // A raw byte comparison drops assignments that write the value a field already holds. So count
    // only counts real changes.
    if (record.Bytes() == old.Bytes())
        return ExitSuccess; // holds these values already: nothing to write or journal
    // Located names the stored account, position and old record, so the save checks treat this as
    // a change of that account rather than a new one.
    Located located;
    located.domainIndex = domainIndex;
    located.domain = domain;
    located.position = position;
    located.record = old;
    const AccountCheckOutcome outcome = CheckAccountRecord(
        SaveRequest(record, &located, domainIndex, domain), installation_.Settings());
    // A refusal returns at once. SetWhere stops and Update counts the row; in both cases nothing
    // has been written yet.
    if (!outcome.Passed())
        return Refuse(outcome, record, domain, where.empty() ? address + ": " : where);
    ++changes.count;
    // In preview mode the change is only described. byDomain stays empty, so there is nothing to
    // write.
    if (changes.preview) {
        PreviewChange(domain, old, record, changes.lines);
        return ExitSuccess;
    }
    DomainRewrite& rewrite = changes.byDomain[domainIndex];
    rewrite.domainIndex = domainIndex;
    // The old record's fingerprint goes with the replacement. WriteChanges reads a stale refusal
    // from the rewrite as a cue to read the domain again.
    rewrite.accounts.push_back({position, RecordFingerprint(old.Bytes()), record});
    return ExitSuccess;
}

void AccountCommand::PreviewChange(const std::string& domain, const TAccountRecord& before,
                                   const TAccountRecord& after, std::string& lines) {
    lines += Utf8(before.FirstAlias() + "@" + domain);
    // Walks the new record's kind table and lists only fields whose shown text differs. Each one
    // is a tab, the name, then old -> new, for example "bob@dom\tComment  -> away".
    for (const AccountField& field : AccountFieldTable(after.KindOf())) {
        const std::string was = AccountFieldValueText(before, field);
        const std::string now = AccountFieldValueText(after, field);
        if (was != now)
            lines += "\t" + std::string(field.name) + " " + Utf8(was) + " -> " + Utf8(now);
    }
    lines += '\n';
}

// Moves each domain's rewrite out of changes, so a BulkChanges is written once. Every domain goes
// to RewriteAccounts in one call.
int AccountCommand::WriteChanges(BulkChanges& changes, bool& stale) {
    std::vector<DomainRewrite> rewrites;
    rewrites.reserve(changes.byDomain.size());
    for (auto& [index, rewrite] : changes.byDomain)
        rewrites.push_back(std::move(rewrite));
    const Status written = RewriteAccounts(installation_, rewrites);
    if (!written) {
        stale = IsStaleRecordRefusal(written);
        // A stale refusal returns ExitFailed without a message, since the caller reads again.
        // Other failures report the rewrite's message.
        return stale ? ExitFailed : Fail(ExitFailed, Utf8(written.message()));
    }
    return ExitSuccess;
}

int AccountCommand::SetWhere() {
    if (context_.remote)
        return Fail(ExitUsage,
                    "account set --where works on a local installation only: the link has no "
                    "command that changes many accounts in one step, and one change after another "
                    "could leave a half-changed domain (run it on the server's machine)");
    // The flag and the --where terms are removed first, so the remaining arguments are DOMAIN
    // followed by the assignments.
    const bool dryRun = context_.TakeFlag("--dry-run");
    std::vector<WhereTerm> terms;
    if (const int rc = TakeWhere(terms); rc != ExitSuccess)
        return rc;
    if (context_.args.size() < 2)
        return Fail(ExitUsage,
                    "account set --where needs DOMAIN and at least one FIELD=VALUE to set");
    int32_t index = 0;
    std::string domain;
    if (const int rc = ResolveDomain(context_.args[0], index, domain); rc != ExitSuccess)
        return rc;
    const std::vector<std::string> assignments(context_.args.begin() + 1, context_.args.end());
    if (const int rc = CheckBulkFields(assignments, {}); rc != ExitSuccess)
        return rc;
    // Each attempt reopens the domain and recomputes every change from fresh records. A stale
    // write discards the attempt, so there are at most kStaleRetries + 1 attempts (21).
    for (int attempt = 0;; ++attempt) {
        AccountListing listing;
        if (const Status opened = store_.OpenAccounts(domain, listing); !opened)
            return Fail(ExitFailed, Utf8(opened.message()));
        BulkChanges changes;
        changes.preview = dryRun;
        // Room for every account at once: a domain of many thousands is not
        // copied again and again as the list grows.
        if (!dryRun)
            changes.byDomain[index].accounts.reserve(
                static_cast<std::size_t>(std::max<int32_t>(listing.Total(), 0)));
        int64_t matched = 0;
        int64_t total = 0;
        while (listing.Next()) {
            ++total;
            const TAccountRecord& record = listing.Record();
            if (!Matches(record, terms))
                continue;
            ++matched;
            // The first refused account ends the command. Writing waits until after the loop, so
            // nothing has been written.
            if (const int rc = ChangeOne(domain, index, listing.Position(), record, assignments,
                                         {}, changes);
                rc != ExitSuccess)
                return Fail(rc, "nothing was changed");
        }
        // A listing that stopped on an error is not treated as the whole domain, so a partial pass
        // is never written.
        if (listing.Failed())
            return Fail(ExitFailed, Utf8(listing.FailureMessage()));
        const std::string counts = " of " + std::to_string(total) + " accounts of " +
                                   Utf8(domain) + " (" + std::to_string(matched) + " matched)";
        if (dryRun) {
            context_.out << changes.lines;
            context_.out << "would change " << changes.count << counts
                         << "; --dry-run: nothing was written\n";
            return ExitSuccess;
        }
        bool stale = false;
        // With no real change the rewrite is skipped, and the report reads "changed 0 of ...".
        const int rc = changes.count == 0 ? ExitSuccess : WriteChanges(changes, stale);
        if (!stale) {
            if (rc == ExitSuccess)
                context_.out << "changed " << changes.count << counts << '\n';
            return rc;
        }
        // If the write is still stale after the last allowed attempt, the command gives up with
        // the shared stale message.
        if (attempt == kStaleRetries)
            return Fail(ExitFailed, std::string(StaleAccountMessage));
    }
}

// Parses the CSV once and resolves each row's domain before any account is read. Each attempt then
// reads every named domain once and applies all rows, writing only when no row is refused.
int AccountCommand::Update() {
    if (context_.remote)
        return Fail(ExitUsage,
                    "account update works on a local installation only: the link has no command "
                    "that changes many accounts in one step, and one change after another could "
                    "leave half of the file applied (run it on the server's machine)");
    const bool dryRun = context_.TakeFlag("--dry-run");
    if (context_.args.size() != 1)
        return Fail(ExitUsage, "account update needs exactly one FILE.csv");
    const std::string& name = context_.args[0];
    // The whole file is read, with 1 GiB as the size limit given to ReadFileBytes.
    const auto text = ReadFileBytes(name, 1024u * 1024u * 1024u);
    if (!text)
        return Fail(ExitFailed, "cannot read " + name);
    const auto rows = ParseCsv(*text);
    if (!rows)
        return Fail(ExitUsage, name + ": a quoted field is never closed");
    if (rows->empty())
        return Fail(ExitUsage, name + " has no header row");
    const CsvRow& header = rows->front();
    // header.size() stands for "not found yet". A second matching column is refused.
    std::size_t addressColumn = header.size();
    for (std::size_t c = 0; c < header.size(); ++c) {
        if (SameText(header[c], "Address")) {
            if (addressColumn != header.size())
                return Fail(ExitUsage, name + ": the header row has two Address columns");
            addressColumn = c;
        }
    }
    if (addressColumn == header.size())
        return Fail(ExitUsage, name + ": the header row has no Address column "
                                      "(the accounts' addresses, LOCAL@DOMAIN)");
    {
        std::vector<std::string> fields;
        for (std::size_t c = 0; c < header.size(); ++c) {
            if (c == addressColumn)
                continue;
            // std::count compares names exactly. Each name becomes "NAME=" so CheckBulkFields
            // checks the names alone.
            if (std::count(header.begin(), header.end(), header[c]) > 1)
                return Fail(ExitUsage, name + ": the header row names " + header[c] + " twice");
            fields.push_back(header[c] + "=");
        }
        if (fields.empty())
            return Fail(ExitUsage, name + ": the header row names no field to set");
        if (const int rc = CheckBulkFields(fields, name + ": "); rc != ExitSuccess)
            return rc;
    }

    std::size_t badRows = 0;
    // bad ignores the code Fail returns and only counts the row. So every row is checked and
    // reported before the command fails.
    const auto bad = [&](int) { ++badRows; };
    // Each row's account: its domain and the local part it names exactly.
    struct Wanted {
        std::size_t row;
        int32_t domainIndex;
        std::string domain;
        std::string local; // lower-cased
    };
    std::vector<Wanted> wanted;
    std::map<int32_t, std::string> domains;
    for (std::size_t r = 1; r < rows->size(); ++r) {
        const CsvRow& row = (*rows)[r];
        const std::string where = "row " + std::to_string(r + 1) + ": ";
        // A row with a different field count is refused, not padded, so column c always means
        // header[c].
        if (row.size() != header.size()) {
            bad(Fail(ExitUsage, where + "has " + std::to_string(row.size()) +
                                    " fields, the header " + std::to_string(header.size())));
            continue;
        }
        std::string address;
        if (Latin1(row[addressColumn], where + "the address", address) != ExitSuccess) {
            bad(ExitUsage);
            continue;
        }
        address = Trim(address);
        const std::size_t at = address.rfind('@');
        // rfind takes the last @, so the local part may itself contain @. Wildcards or a [group]
        // there are refused, because a row must name exactly one account.
        if (at == std::string::npos || at == 0 || HasWildcardOrGroup(address.substr(0, at))) {
            bad(Fail(ExitUsage, where + "\"" + row[addressColumn] +
                                    "\" is not the address of one account (LOCAL@DOMAIN)"));
            continue;
        }
        const auto domainIndex = installation_.Domains().IndexOf(address.substr(at + 1));
        if (!domainIndex) {
            bad(Fail(ExitUsage, where + "no domain named \"" + Utf8(address.substr(at + 1)) +
                                    "\" (domain list shows them)"));
            continue;
        }
        // domains holds each named domain once, keyed by index. Each domain is then read once per
        // attempt, however many rows name it.
        domains[*domainIndex] = installation_.Domains().GetDomainName(*domainIndex);
        wanted.push_back(
            {r, *domainIndex, domains[*domainIndex], LowerCase(address.substr(0, at))});
    }

    for (int attempt = 0;; ++attempt) {
        // One reading of each domain finds every row's account: the position
        // of each exact alias item the rows ask for.
        struct Found {
            int32_t position = -1;
            TAccountRecord record;
        };
        // lookFor holds only the wanted (domain, local part) pairs, so alias items of accounts no
        // row names are never kept.
        std::set<std::pair<int32_t, std::string>> lookFor;
        for (const Wanted& w : wanted)
            lookFor.emplace(w.domainIndex, w.local);
        std::map<std::pair<int32_t, std::string>, Found> byAlias;
        for (const auto& [domainIndex, domain] : domains) {
            AccountListing listing;
            if (const Status opened = store_.OpenAccounts(domain, listing); !opened)
                return Fail(ExitFailed, Utf8(opened.message()));
            while (listing.Next()) {
                const TAccountRecord& record = listing.Record();
                for (const std::string& item : SplitList(record.Alias(), ';')) {
                    // Items are trimmed and lower-cased as Wanted::local is, so "Bob" in a row
                    // finds " bob" in an alias list.
                    const auto key = std::make_pair(domainIndex, LowerCase(Trim(item)));
                    // The first account that answers to an alias is the one
                    // mail reaches, as for any address.
                    if (lookFor.count(key) && !byAlias.count(key))
                        byAlias[key] = {listing.Position(), record};
                }
            }
            if (listing.Failed())
                return Fail(ExitFailed, Utf8(listing.FailureMessage()));
        }

        // Rows refused while parsing stay counted and later errors add to them. Two bad addresses
        // plus one unknown account gives "3 of N rows".
        std::size_t rowErrors = badRows;
        BulkChanges changes;
        changes.preview = dryRun;
        // Accounts are keyed by (domain, position). A second row reaching the same account, for
        // example through another of its aliases, is refused and names the first row.
        std::map<std::pair<int32_t, int32_t>, std::size_t> rowOf; // account -> its row
        for (const Wanted& w : wanted) {
            const CsvRow& row = (*rows)[w.row];
            const std::string where = "row " + std::to_string(w.row + 1) + ": ";
            const auto hit = byAlias.find(std::make_pair(w.domainIndex, w.local));
            if (hit == byAlias.end()) {
                ++rowErrors;
                (void)Fail(ExitUsage, where + "no account of " + Utf8(w.domain) + " answers to \"" +
                                    Utf8(w.local) + "\"");
                continue;
            }
            const auto [other, fresh] =
                rowOf.emplace(std::make_pair(w.domainIndex, hit->second.position), w.row);
            if (!fresh) {
                ++rowErrors;
                (void)Fail(ExitUsage, where + "names the account of row " +
                                    std::to_string(other->second + 1) + " again");
                continue;
            }
            std::vector<std::string> assignments;
            for (std::size_t c = 0; c < header.size(); ++c) {
                // An empty cell leaves that field unchanged, so rows may set different fields. A
                // row of only empty cells gives no assignments, and ChangeOne finds no change.
                if (c != addressColumn && !row[c].empty())
                    assignments.push_back(header[c] + "=" + row[c]);
            }
            // A refusal here is counted, not returned, so later rows are still checked and
            // reported.
            if (ChangeOne(w.domain, w.domainIndex, hit->second.position, hit->second.record,
                          assignments, where, changes) != ExitSuccess)
                ++rowErrors;
        }
        // Any refused row stops the command before writing. The total is rows->size() - 1 because
        // the header row is not counted.
        if (rowErrors != 0)
            return Fail(ExitUsage, std::to_string(rowErrors) + " of " +
                                       std::to_string(rows->size() - 1) +
                                       " rows are refused; nothing was changed");
        if (dryRun) {
            context_.out << changes.lines;
            context_.out << "would change " << changes.count << " of " << wanted.size()
                         << " accounts named; --dry-run: nothing was written\n";
            return ExitSuccess;
        }
        bool stale = false;
        // As in SetWhere, a stale rewrite sends the loop round again to find each alias afresh,
        // since positions may have moved.
        const int rc = changes.count == 0 ? ExitSuccess : WriteChanges(changes, stale);
        if (!stale) {
            if (rc == ExitSuccess)
                context_.out << "changed " << changes.count << " of " << wanted.size()
                             << " accounts named\n";
            return rc;
        }
        // If the write is still stale after the last allowed attempt, the command gives up with
        // the shared stale message.
        if (attempt == kStaleRetries)
            return Fail(ExitFailed, std::string(StaleAccountMessage));
    }
}

} // namespace kestrova::cli
