/*
 * Builds the comma-separated user traffic export. It walks every domain of the installation, opens
 * the account listing of each domain the filter touches, and for each matching user account reads
 * the userstat.dat and useraccess.dat in its mailbox directory. Each account's sums are added into
 * a running total. With no filter, a row with domain and alias "-" adds the mail directory's own
 * files, and a final "*,*" row carries the totals. An unparsable date or a failing listing stops
 * the export with a failure, while statistic files that cannot be read only contribute zeros and
 * empty times.
 */
#include "monitor/stats/UserStatistics.h"

#include "monitor/stats/SessionRecord.h"
#include "monitor/stats/TextMask.h"
#include "store/accounts/AccountRecord.h"
#include "store/domains/DomainTable.h"
#include "store/install/InstallPaths.h"
#include "store/install/Installation.h"
#include "store/trash/TrashOperations.h"
#include "support/FileSystem.h"
#include "support/PathForm.h"
#include "support/Strings.h"

#include <array>
#include <cctype>
#include <cstring>
#include <vector>

namespace kestrova::monitor {

namespace {

// userstat.dat of one account is a record a day; a file beyond this is not
// one the services wrote.
constexpr std::size_t kMaxUserStatBytes = 64u * 1024 * 1024;

struct Sums {
    std::array<uint64_t, 6> values{}; // received, sent, sent-out: messages then bytes
    Sums& operator+=(const Sums& other) {
        for (std::size_t i = 0; i < values.size(); ++i)
            values[i] += other.values[i];
        return *this;
    }
};

// Uses a scratch record's F64 to read eight little-endian bytes from any buffer; p must point at
// eight readable bytes.
double F64At(const char* p) {
    TSessionRecord scratch;
    std::memcpy(scratch.Data(), p, 8);
    return scratch.F64(0);
}

// The sums of the records dated within [from, until).
Sums ReadUserStat(const std::string& hostFile, double from, double until) {
    Sums sums;
    const auto bytes = ReadFileBytes(hostFile, kMaxUserStatBytes);
    // When ReadFileBytes yields nothing, the account contributes all-zero sums.
    if (!bytes)
        return sums;
    // Only whole 32-byte records are read; a partial tail is skipped.
    for (std::size_t at = 0; at + kUserStatRecordSize <= bytes->size(); at += kUserStatRecordSize) {
        const char* record = bytes->data() + at;
        const double when = F64At(record);
        // The range is half-open: a record stamped exactly at until belongs to the next day. The
        // negated test also drops NaN dates.
        if (!(when >= from && when < until))
            continue;
        const auto* u = reinterpret_cast<const uint8_t*>(record);
        // On disk: received, sent, sent-out message counts, then their bytes.
        sums.values[0] += ReadU32(u + 8);
        // The disk order is all counts then all bytes, while values pairs each count with its
        // bytes. Hence the indices interleave: sent messages at offset 12 go to slot 2.
        sums.values[2] += ReadU32(u + 12);
        sums.values[4] += ReadU32(u + 16);
        sums.values[1] += ReadU32(u + 20);
        sums.values[3] += ReadU32(u + 24);
        sums.values[5] += ReadU32(u + 28);
    }
    return sums;
}

std::string TimeColumn(double dateTime) {
    // A zero time shows as an empty column rather than as 1899/12/30 00:00:00.
    return dateTime == 0.0 ? std::string() : DateTimeText(dateTime);
}

std::string AccessColumns(const std::string& hostFile) {
    // A file shorter than 24 bytes leaves all three times at 0, which gives empty columns.
    const auto bytes = ReadFileBytes(hostFile, kUserAccessRecordSize);
    double times[3] = {0, 0, 0};
    if (bytes && bytes->size() >= kUserAccessRecordSize)
        for (int i = 0; i < 3; ++i)
            times[i] = F64At(bytes->data() + 8 * i);
    return TimeColumn(times[0]) + "," + TimeColumn(times[1]) + "," + TimeColumn(times[2]);
}

std::string Line(std::string_view domain, std::string_view alias, const Sums& sums,
                 std::string_view access) {
    std::string line;
    // Domain a.com, alias bob, sums 1 to 6 and access ",," give "a.com,bob,1,2,3,4,5,6,,,"
    // followed by CR LF.
    line.append(domain).append(",").append(alias);
    for (uint64_t v : sums.values)
        line += "," + std::to_string(v);
    line.append(",").append(access);
    return line + "\r\n";
}

struct DomainFilter {
    std::vector<std::string> domains;  // masks
    std::vector<std::string> accounts; // "alias@domain"
    bool all = true;

    // Empty or "*" leaves all true and both lists empty. Otherwise, entries containing "@" are
    // account addresses and the rest are domain masks.
    explicit DomainFilter(std::string_view text) {
        const std::string trimmed = Trim(text);
        if (trimmed.empty() || trimmed == "*")
            return;
        all = false;
        for (const std::string& item : SplitList(trimmed))
            (item.find('@') == std::string::npos ? domains : accounts).push_back(item);
    }
    // A domain is taken whole when no filter is set or any mask matches it.
    bool DomainWhole(std::string_view domain) const {
        if (all)
            return true;
        for (const auto& mask : domains)
            if (MatchesMask(mask, domain))
                return true;
        return false;
    }
    // Also admits a domain that is named only by account entries, so its listing is opened but
    // only those accounts pass Account.
    bool Touches(std::string_view domain) const {
        if (DomainWhole(domain))
            return true;
        for (const auto& address : accounts)
            if (SameText(address.substr(address.find('@') + 1), domain))
                return true;
        return false;
    }
    // Checks every alias of the record against the alias part, so an account named by any of its
    // aliases is exported, under its first alias.
    bool Account(std::string_view domain, const TAccountRecord& record) const {
        if (DomainWhole(domain))
            return true;
        for (const auto& address : accounts) {
            const std::size_t at = address.find('@');
            if (!SameText(address.substr(at + 1), domain))
                continue;
            for (const std::string& alias : record.Aliases())
                if (SameText(alias, address.substr(0, at)))
                    return true;
        }
        return false;
    }
};

std::string HostDirectory(const Installation& installation, const std::string& stored) {
    std::string host = ToHostPath(StoredPathOnThisMachine(installation.Paths(), stored));
    // Ensures exactly one trailing slash so file names can be appended directly.
    if (host.empty() || host.back() != '/')
        host += '/';
    return host;
}

} // namespace

StoreResult<std::string> ExportUserStatistics(Installation& installation, std::string_view from,
                                              std::string_view to, std::string_view filter) {
    double first = 0, last = 0;
    if (!ParseDate(from, first))
        return Status::Failure("\"" + std::string(from) + "\" is not a date (yyyy/mm/dd)");
    if (!ParseDate(to, last))
        return Status::Failure("\"" + std::string(to) + "\" is not a date (yyyy/mm/dd)");
    // With to at day D, until is D+1 at midnight and is excluded, so the whole of day D is
    // counted.
    const double until = last + 1.0; // the whole of the last day
    const DomainFilter domains(filter);
    std::string text(kUserStatisticsHeader);
    text += "\r\n";
    Sums totals;
    const DomainTable& table = installation.Domains();
    for (int32_t index = 0; index < table.Count(); ++index) {
        const std::string domain = table.GetDomainName(index);
        if (domain.empty() || !domains.Touches(domain))
            continue;
        AccountListing listing;
        // Failing to open any matching domain's listing aborts the whole export with that status.
        if (Status opened = OpenAccounts(installation, domain, listing); !opened)
            return opened;
        while (listing.Next()) {
            const TAccountRecord record = listing.Record();
            // Only user accounts that the filter admits get a row.
            if (record.Kind() != AccountKindCode::User || !domains.Account(domain, record))
                continue;
            const auto box = MailboxDirectory(installation, record);
            Sums sums;
            // Without a mailbox directory, the row shows zero sums and three empty time columns.
            std::string access = ",,";
            if (box) {
                const std::string dir = HostDirectory(installation, *box);
                sums = ReadUserStat(dir + "userstat.dat", first, until);
                access = AccessColumns(dir + "useraccess.dat");
            }
            text += Line(domain, record.FirstAlias(), sums, access);
            totals += sums;
        }
        // Checked after the loop, so a listing that stopped on an error is not taken as complete.
        if (listing.Failed())
            return Status::Failure(listing.FailureMessage());
    }
    // Only the unfiltered export includes the row for the mail directory's own statistics.
    if (domains.all) {
        auto mail = MailDirectoryOnHost(installation);
        if (!mail)
            return mail.status();
        const Sums sums = ReadUserStat(*mail + "userstat.dat", first, until);
        text += Line("-", "-", sums, AccessColumns(*mail + "useraccess.dat"));
        totals += sums;
    }
    // The totals row has no access times, so its last three columns are empty.
    text += Line("*", "*", totals, ",,");
    return text;
}

Status ExportUserStatisticsToFile(Installation& installation, std::string_view from,
                                  std::string_view to, std::string_view filter,
                                  const std::string& hostFile) {
    auto text = ExportUserStatistics(installation, from, to, filter);
    if (!text)
        return text.status();
    // A write failure is reported with the target path.
    if (!WriteFileReplacing(hostFile, *text))
        return Status::Failure("cannot write " + hostFile);
    return Status::Ok();
}

} // namespace kestrova::monitor
