/*
 * Compares two open server sessions and fills one StateDiffResult. DiffServers loads both settings
 * records, then runs the settings, domain, list-file and filter comparisons the scope asks for, in
 * that order; the first failure ends it with a message naming the server that could not be read.
 * Field-level differences and whole objects present on only one side go to result.changes. List
 * files and filters both servers hold but with different bytes become unified diffs in
 * result.files. Domains are matched across servers by lowercased name and filters by title.
 */
#include "fleet/FleetDiff.h"

#include "fleet/ChangeKinds.h"
#include "policy/content/ContentFilterXml.h"
#include "remote/client/RemoteConfigFiles.h"
#include "store/files/ConfigFileAccess.h"
#include "remote/client/RemoteFiles.h"
#include "store/accounts/ListFileTable.h"
#include "support/Strings.h"

#include <map>

namespace kestrova::fleet {

namespace {

// Only the message of the given status is kept; it is converted from Latin-1 to UTF-8 and prefixed
// with the server's entry name, e.g. "alpha: ...".
Status Named(const ServerSession& session, const Status& status) {
    return Status::Failure(session.Entry().name + ": " + Latin1ToUtf8(status.message()));
}

// Each domain's settings, by its name as the table spells it.
Status ReadDomains(ServerSession& session, std::map<std::string, TDomainConfig>& configs) {
    DomainTable& table = session.Copy().Domains();
    // One entry per row of the refreshed domain table, each starting from DefaultDomainConfig
    // before ReadDomainDetails fills it, so details[i] lines up with table row i below.
    std::vector<remote::DomainDetails> details(static_cast<std::size_t>(table.Count()));
    for (auto& entry : details)
        entry.config = DefaultDomainConfig();
    if (const Status read = remote::ReadDomainDetails(session.Store(), details); !read)
        return Named(session, read);
    for (int32_t i = 0; i < table.Count(); ++i) {
        const remote::DomainDetails& entry = details[static_cast<std::size_t>(i)];
        // A domain whose own settings failed fails the whole read, even when the request as a
        // whole succeeded.
        if (!entry.configRead)
            return Named(session, entry.configRead);
        // Keys are lowercased so DiffDomains can pair names that differ only in case; emplace
        // keeps the first of two names that lowercase alike.
        configs.emplace(LowerCase(table.GetDomainName(i)), entry.config);
    }
    return Status::Ok();
}

// The files of a session's server, read without remembering anything.
struct Files {
    // Members are built in declaration order, so link exists before files is constructed from it;
    // reordering the two fields would hand files an unbuilt link.
    explicit Files(ServerSession& session) : link(session.Copy(), session.Link()), files(link) {}
    remote::RemoteFiles link;
    remote::RemoteConfigFiles files;
};

Status DiffLists(ServerSession& a, ServerSession& b, StateDiffResult& result) {
    Files filesA(a);
    Files filesB(b);
    for (const std::string& name : ListFileNames()) {
        // The loop keeps the last matching entry, and entry is dereferenced below without a check,
        // so every name ListFileNames returns must appear in ListFileEntries.
        const ListFileEntry* entry = nullptr;
        for (const ListFileEntry& candidate : ListFileEntries())
            if (candidate.file == name)
                entry = &candidate;
        const auto pathA = ListFilePath(a.Copy().Paths(), *entry);
        const auto pathB = ListFilePath(b.Copy().Paths(), *entry);
        // A list file with no path on either server is skipped, not reported as a difference.
        if (!pathA || !pathB)
            continue;
        const auto bytesA = filesA.files.ReadWholeFile(*pathA);
        if (!bytesA)
            return Named(a, bytesA.status());
        const auto bytesB = filesB.files.ReadWholeFile(*pathB);
        if (!bytesB)
            return Named(b, bytesB.status());
        if (*bytesA == *bytesB)
            continue;
        // A missing file reads as none: one server having it is an addition.
        if (bytesA->empty() || bytesB->empty()) {
            // An empty A means only B, the "after" server, has the file: Added; an empty B gives
            // Removed. Both empty already matched at the equality check.
            result.changes.push_back(
                {bytesA->empty() ? FieldChange::Kind::Added : FieldChange::Kind::Removed,
                 name,
                 {},
                 {},
                 {},
                 false});
            continue;
        }
        // Each side is labelled server name, slash, file name, e.g. "alpha/relay.dat" against
        // "beta/relay.dat".
        result.files.push_back({name, UnifiedDiff(*bytesA, *bytesB, a.Entry().name + "/" + name,
                                                  b.Entry().name + "/" + name)});
    }
    return Status::Ok();
}

// Each filter by its title, as the exchange document writes it alone.
Status ReadFilters(ServerSession& session, std::map<std::string, std::string>& byTitle,
                   std::vector<std::string>& order) {
    Files files(session);
    policy::ContentFilterStore store(files.files, session.Copy().Paths().ConfigDir);
    const auto list = store.LoadList();
    if (!list)
        return Named(session, list.status());
    // Positions 0 to size-1, so every filter in the loaded list is collected.
    std::vector<int32_t> positions;
    for (std::size_t i = 0; i < list->size(); ++i)
        positions.push_back(static_cast<int32_t>(i));
    const auto filters = policy::CollectFilters(store, positions);
    if (!filters)
        return Named(session, filters.status());
    for (const policy::ExchangedFilter& filter : *filters) {
        const auto document = policy::WriteFilterDocument({filter});
        const std::string title = filter.record.Title();
        // A filter whose document cannot be written maps to an empty string; a repeated title
        // keeps its first filter, and order lists each title once.
        if (byTitle.emplace(title, document ? *document : std::string()).second)
            order.push_back(title);
    }
    return Status::Ok();
}

Status DiffFilters(ServerSession& a, ServerSession& b, StateDiffResult& result) {
    std::map<std::string, std::string> filtersA;
    std::map<std::string, std::string> filtersB;
    std::vector<std::string> orderA;
    std::vector<std::string> orderB;
    if (Status read = ReadFilters(a, filtersA, orderA); !read)
        return read;
    if (Status read = ReadFilters(b, filtersB, orderB); !read)
        return read;
    const auto object = [](const std::string& title) {
        return "content filter \"" + Latin1ToUtf8(title) + "\"";
    };
    for (const std::string& title : orderA) {
        const auto other = filtersB.find(title);
        if (other == filtersB.end()) {
            result.changes.push_back(
                {FieldChange::Kind::Removed, object(title), {}, {}, {}, false});
        } else if (other->second != filtersA.at(title)) {
            const std::string name = "content filter \"" + title + "\"";
            result.files.push_back(
                {name, UnifiedDiff(filtersA.at(title), other->second, a.Entry().name + "/" + name,
                                   b.Entry().name + "/" + name)});
        }
    }
    // Titles only B has are added after A's entries, in B's own order.
    for (const std::string& title : orderB)
        if (!filtersA.count(title))
            result.changes.push_back({FieldChange::Kind::Added, object(title), {}, {}, {}, false});
    return Status::Ok();
}

} // namespace

// Exact, case-sensitive match; "Settings" or an empty word gives nothing.
std::optional<DiffScope> ParseDiffScope(std::string_view word) {
    if (word == "settings")
        return DiffScope::Settings;
    if (word == "domains")
        return DiffScope::Domains;
    if (word == "filters")
        return DiffScope::Filters;
    if (word == "lists")
        return DiffScope::Lists;
    if (word == "all")
        return DiffScope::All;
    return std::nullopt;
}

static Status DiffDomains(ServerSession& a, ServerSession& b, std::vector<FieldChange>& changes) {
    // Both tables are refreshed before Copy().Domains() is read below, so the comparison sees the
    // servers' current tables.
    for (ServerSession* session : {&a, &b})
        if (const Status table = session->Store().RefreshDomainTable(); !table)
            return Named(*session, table);
    for (FieldChange& change : DiffDomainTables(a.Copy().Domains(), b.Copy().Domains()))
        changes.push_back(std::move(change));
    std::map<std::string, TDomainConfig> configsA;
    std::map<std::string, TDomainConfig> configsB;
    if (Status read = ReadDomains(a, configsA); !read)
        return read;
    if (Status read = ReadDomains(b, configsB); !read)
        return read;
    const DomainTable& tableA = a.Copy().Domains();
    // Only domains both servers hold get their settings compared here; at() cannot miss, since
    // configsA was filled from this same table.
    for (int32_t i = 0; i < tableA.Count(); ++i) {
        const std::string name = tableA.GetDomainName(i);
        const auto other = configsB.find(LowerCase(name));
        if (other == configsB.end())
            continue;
        for (FieldChange& change :
             DiffDomainConfigs(name, configsA.at(LowerCase(name)), other->second))
            changes.push_back(std::move(change));
    }
    return Status::Ok();
}

Status DiffServers(ServerSession& a, ServerSession& b, DiffScope scope, StateDiffResult& result) {
    // Cleared first so a reused result keeps nothing from an earlier comparison.
    result = {};
    std::vector<FieldChange>& changes = result.changes;
    // Both settings records load for every scope, so even a lists-only diff fails when one cannot
    // be loaded.
    for (ServerSession* session : {&a, &b})
        if (const Status loaded = session->Store().LoadSettingsRecord(); !loaded)
            return Named(*session, loaded);
    const bool all = scope == DiffScope::All;
    if (scope == DiffScope::Settings || all)
        changes = DiffSettingsRecords(a.Copy().Settings(), b.Copy().Settings());
    if (scope == DiffScope::Domains || all) {
        if (Status compared = DiffDomains(a, b, changes); !compared)
            return compared;
    }
    if (scope == DiffScope::Lists || all) {
        if (Status compared = DiffLists(a, b, result); !compared)
            return compared;
    }
    if (scope == DiffScope::Filters || all) {
        if (Status compared = DiffFilters(a, b, result); !compared)
            return compared;
    }
    return Status::Ok();
}

} // namespace kestrova::fleet
