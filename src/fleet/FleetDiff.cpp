#include "fleet/FleetDiff.h"

#include "support/Strings.h"

#include <map>

namespace kestrova::fleet {

namespace {

Status Named(const ServerSession& session, const Status& status) {
    return Status::Failure(session.Entry().name + ": " + Latin1ToUtf8(status.message()));
}

// Each domain's settings, by its name as the table spells it.
Status ReadDomains(ServerSession& session, std::map<std::string, TDomainConfig>& configs) {
    DomainTable& table = session.Copy().Domains();
    std::vector<remote::DomainDetails> details(static_cast<std::size_t>(table.Count()));
    for (auto& entry : details)
        entry.config = DefaultDomainConfig();
    if (const Status read = remote::ReadDomainDetails(session.Store(), details); !read)
        return Named(session, read);
    for (int32_t i = 0; i < table.Count(); ++i) {
        const remote::DomainDetails& entry = details[static_cast<std::size_t>(i)];
        if (!entry.configRead)
            return Named(session, entry.configRead);
        configs.emplace(LowerCase(table.GetDomainName(i)), entry.config);
    }
    return Status::Ok();
}

} // namespace

std::optional<DiffScope> ParseDiffScope(std::string_view word) {
    if (word == "settings")
        return DiffScope::Settings;
    if (word == "domains")
        return DiffScope::Domains;
    if (word == "all")
        return DiffScope::All;
    return std::nullopt;
}

Status DiffServers(ServerSession& a, ServerSession& b, DiffScope scope,
                   std::vector<FieldChange>& changes) {
    changes.clear();
    for (ServerSession* session : {&a, &b})
        if (const Status loaded = session->Store().LoadSettingsRecord(); !loaded)
            return Named(*session, loaded);
    if (scope != DiffScope::Domains)
        changes = DiffSettingsRecords(a.Copy().Settings(), b.Copy().Settings());
    if (scope == DiffScope::Settings)
        return Status::Ok();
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

} // namespace kestrova::fleet
