/*
 * Fetches the integrated engine's information and the spam database's two texts, either over a
 * remote link or from this machine's files. Each result is copied field by field into the policy
 * types. A non-null link always takes the remote path, and the local path is used only without
 * one.
 */
#include "policy/antivirus/IntegratedEngine.h"

#include "platform/AntivirusEngine.h"
#include "remote/client/PolicyInfoClient.h"
#include "remote/server/PolicyInfoServer.h"
#include "store/install/Installation.h"

namespace kestrova::policy {

std::optional<EngineInformation> QueryEngineInformation(const Installation& installation,
                                                        remote::TCommUnit* link) {
    EngineInformation info;
    if (link) {
        // Only the remote exchange can fail as a whole. The local query always yields information,
        // and its available flag tells whether there is an engine.
        const auto remoteInfo = remote::QueryAntivirusInfo(*link);
        if (!remoteInfo)
            return std::nullopt;
        info.available = remoteInfo->available;
        info.version = remoteInfo->version;
        info.date = remoteInfo->date;
        info.count = remoteInfo->count;
        return info;
    }
    const platform::AntivirusEngineInfo local = platform::QueryAntivirusEngine(
        remote::AntivirusDatabaseDirectory(installation.Paths()), remote::AntivirusEngineLibrary());
    info.available = local.available;
    info.version = local.version;
    info.date = local.date;
    info.count = local.count;
    return info;
}

std::optional<SpamDatabaseTexts> QuerySpamDatabaseTexts(const Installation& installation,
                                                        remote::TCommUnit* link) {
    if (link) {
        const auto counters = remote::QuerySpamDatabaseInfo(*link);
        // Unlike the engine query, a spam answer marked unavailable gives nothing on either path,
        // the same as a failed exchange.
        if (!counters || !counters->available)
            return std::nullopt;
        return SpamDatabaseTexts{counters->first, counters->second};
    }
    const remote::SpamDatabaseCounters counters =
        remote::ReadSpamDatabaseCounters(installation.Paths());
    if (!counters.available)
        return std::nullopt;
    return SpamDatabaseTexts{counters.first, counters.second};
}

} // namespace kestrova::policy
