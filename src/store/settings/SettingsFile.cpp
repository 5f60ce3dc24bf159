#include "store/settings/SettingsFile.h"

#include "store/files/ConfigWriter.h"
#include "store/history/JournalEntry.h"
#include "store/install/InstallPaths.h"
#include "store/install/Installation.h"
#include "store/install/InstallationLock.h"
#include "store/settings/SettingsFields.h"
#include "support/FileSystem.h"
#include "support/LockTable.h"
#include "support/Strings.h"

#include <algorithm>

namespace kestrova {

namespace {

namespace F = SettingsOffset;

constexpr const char* kSettingsFile = "settings.cfg";
constexpr const char* kDomainsFile = "domains.cfg";

// Range checks of the post-load steps: values a damaged or foreign file may
// hold that the services would misread.
void ApplyRangeChecks(TServerSettings& s) {
    if (s.Value(SettingsNumber::OutgoingPacketEdit) > 1000)
        s.SetValue(SettingsNumber::OutgoingPacketEdit, 0);
    if (s.Value(SettingsNumber::IncomingPacketEdit) > 1000)
        s.SetValue(SettingsNumber::IncomingPacketEdit, 0);
    if (s.Value(SettingsNumber::LogCacheSize) > 5242880)
        s.SetValue(SettingsNumber::LogCacheSize, 0);
}

void ApplyLoadDefaults(Installation& installation) {
    TServerSettings& s = installation.Settings();
    for (const SettingsField& field : SettingsFieldTable()) {
        if (field.type == FieldType::Text) {
            if (field.hasLoadDefault && s.TextOf(field).empty())
                s.SetTextOf(field, field.textDefault);
        } else if (field.IsNumber() && s.Number(field) == 0) {
            if (field.hasLoadDefault)
                s.SetNumber(field, field.loadDefault);
            else if (field.loadDefaultFromLinkTimeout)
                s.SetNumber(field, installation.LinkTimeoutMs() / 1000);
        }
    }
}

void NormaliseLists(TServerSettings& s) {
    for (const SettingsField& field : SettingsFieldTable()) {
        if (field.normaliseCut == 0)
            continue;
        std::string value = NormaliseList(s.TextOf(field));
        if (value.size() > field.normaliseCut)
            value.resize(field.normaliseCut);
        s.SetTextOf(field, value);
    }
}

// Steps that run after the bytes of settings.cfg have been read.
void RunPostLoadSteps(Installation& installation) {
    TServerSettings& s = installation.Settings();
    CompleteSettingsPaths(installation.Paths(), s);
    s.SetText(SettingsText::ServiceIDEdit, Trim(s.Text(SettingsText::ServiceIDEdit)));
    installation.Paths().MessageFilePrefix = ComputeMessageFilePrefix(installation.Paths(), s);
    ApplyRangeChecks(s);
    ApplyLoadDefaults(installation);
    installation.SetLinkTimeoutMs(static_cast<int32_t>(s.SessTimeOut()) * 1000);
    if (s.IsOn(SettingsNumber::AntivirusActive))
        s.SetValue(SettingsNumber::AntivirusOption, 0);
    NormaliseLists(s);
    const StoreHooks& hooks = installation.Hooks();
    if (hooks.loadDomainTable)
        hooks.loadDomainTable(installation);
    if (hooks.loadAntivirusSettings)
        hooks.loadAntivirusSettings(installation);
}

// Steps that run after every load attempt, also when there was no file.
void RunFinalSteps(Installation& installation) {
    const TServerSettings& s = installation.Settings();
    const StoreHooks& hooks = installation.Hooks();
    if ((s.AccountStorageType() == 2 || s.LogODBC()) && hooks.loadDatabaseLibrary)
        hooks.loadDatabaseLibrary(installation);
    if (hooks.setProcessorAffinity)
        hooks.setProcessorAffinity(!s.IsOn(SettingsNumber::MultiCPU)); // stored inverted
    if (hooks.sizeAccountCache)
        hooks.sizeAccountCache(installation);
    if (hooks.readAntispamSettings)
        hooks.readAntispamSettings(installation);
    installation.SetDatabaseLockRequired(s.MultiThreadODBC());
}

// The load completes the directories for this process (a trailing
// backslash, an empty one filled in from the program directory); the services
// complete them the same way as they read the file. A save writes a directory
// as the file holds it while the value in memory is only that completion, so
// that a save made for another field never rewrites a directory nobody
// changed.
std::string SettingsBytesToStore(const Installation& installation) {
    std::string out = ScrambledSettingsBytes(installation);
    const InstallPaths& paths = installation.Paths();
    const auto onDisk = ReadFileBytes(paths.ConfigFile(kSettingsFile), ServerSettingsSize);
    if (!onDisk || onDisk->size() != ServerSettingsSize || out.size() != ServerSettingsSize)
        return out;
    TServerSettings stored;
    std::copy_n(reinterpret_cast<const uint8_t*>(onDisk->data()), ServerSettingsSize,
                stored.Data());
    ScrambleRecord(stored.Data(), ServerSettingsSize, 0);
    TServerSettings completed = stored;
    InstallPaths scratch = paths;
    CompleteSettingsPaths(scratch, completed);
    const TServerSettings& mine = installation.Settings();
    for (const SettingsField& field : SettingsFieldTable()) {
        if (field.type != FieldType::Text ||
            (field.offset != F::TemporaryDirectory && field.offset != F::MailDirectory &&
             field.offset != F::LogsDirectory && field.offset != F::ArchiveDirectory))
            continue;
        const std::string value = mine.TextOf(field);
        if (value != stored.TextOf(field) && value == completed.TextOf(field))
            out.replace(field.offset, field.Width(), onDisk->substr(field.offset, field.Width()));
    }
    return out;
}

} // namespace

void LoadSettingsBytes(Installation& installation, std::string_view scrambledBytes) {
    TServerSettings& s = installation.Settings();
    const std::size_t n = std::min(scrambledBytes.size(), ServerSettingsSize);
    // Only the bytes the file holds are replaced; the tail keeps its values.
    std::copy_n(reinterpret_cast<const uint8_t*>(scrambledBytes.data()), n, s.Data());
    ScrambleRecord(s.Data(), n, 0);
    RunPostLoadSteps(installation);
}

SettingsLoadOutcome LoadSettingsFileOutcome(Installation& installation) {
    InstallPaths& paths = installation.Paths();
    if (paths.InstallRoot.empty())
        paths.InstallRoot = paths.ConfigDir + "..\\";
    const std::string file = paths.ConfigFile(kSettingsFile);
    SettingsLoadOutcome outcome = SettingsLoadOutcome::NotFound;
    // A file that exists but cannot be read is an error, not a fresh
    // installation: starting from the defaults would later save them over it.
    if (PathExists(file)) {
        if (const auto bytes = ReadFileBytes(file, ServerSettingsSize)) {
            LoadSettingsBytes(installation, *bytes);
            outcome = SettingsLoadOutcome::Loaded;
        } else {
            outcome = SettingsLoadOutcome::ReadError;
        }
    }
    RunFinalSteps(installation);
    return outcome;
}

bool LoadSettingsFile(Installation& installation, bool strict) {
    switch (LoadSettingsFileOutcome(installation)) {
    case SettingsLoadOutcome::Loaded:
        return true;
    case SettingsLoadOutcome::NotFound:
        return !strict;
    case SettingsLoadOutcome::ReadError:
        return false;
    }
    return false;
}

std::string ScrambledSettingsBytes(const Installation& installation) {
    const auto& bytes = installation.Settings().Bytes();
    std::string out(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    ScrambleRecord(reinterpret_cast<uint8_t*>(out.data()), out.size(), 0);
    return out;
}

bool SaveSettingsFile(const WriteTarget& target) {
    Installation& installation = target.Target();
    const InstallPaths& paths = installation.Paths();
    // Both files in one change: one lock, one journal entry.
    ConfigWriter::Transaction change(paths, target.Context(), "settings saved");
    if (!change.Begin(true))
        return false;
    change.Watch(JournalKind::Settings, "", paths.ConfigFile(kSettingsFile));
    change.Watch(JournalKind::DomainTable, "", paths.ConfigFile(kDomainsFile));
    if (const auto& merge = installation.Hooks().mergeDomainTable)
        merge(installation);
    // The domain table goes first, and settings.cfg (which holds its count)
    // only when it was written. A load takes no more entries than the count,
    // nor more than domains.cfg holds, so a save cut short after domains.cfg
    // reads back as before an added domain or as after a removed one, never
    // with the wrong domain dropped.
    if (const auto& hook = installation.Hooks().domainTableBytes) {
        if (const auto table = hook(installation)) {
            if (!change.Replace(JournalKind::DomainTable, "", paths.ConfigFile(kDomainsFile),
                                *table))
                return false;
        }
    }
    if (!change.Replace(JournalKind::Settings, "", paths.ConfigFile(kSettingsFile),
                        SettingsBytesToStore(installation)))
        return false;
    change.Commit();
    return true;
}

bool SaveDomainTableFile(const WriteTarget& target) {
    Installation& installation = target.Target();
    const InstallPaths& paths = installation.Paths();
    ConfigWriter::Transaction change(paths, target.Context(), "domain table saved");
    if (!change.Begin(true))
        return false;
    change.Watch(JournalKind::Settings, "", paths.ConfigFile(kSettingsFile));
    change.Watch(JournalKind::DomainTable, "", paths.ConfigFile(kDomainsFile));
    if (const auto& merge = installation.Hooks().mergeDomainTable)
        merge(installation);
    const auto& hook = installation.Hooks().domainTableBytes;
    const auto table = hook ? hook(installation) : std::nullopt;
    if (!table)
        return true;
    // The record as it is on disk, with only the table's own fields changed:
    // a settings change another program stored since our load stays.
    const std::string file = paths.ConfigFile(kSettingsFile);
    TServerSettings onDisk = installation.Settings();
    if (PathExists(file)) {
        const auto bytes = ReadFileBytes(file, ServerSettingsSize);
        if (!bytes)
            return false;
        const std::size_t n = std::min(bytes->size(), ServerSettingsSize);
        std::copy_n(reinterpret_cast<const uint8_t*>(bytes->data()), n, onDisk.Data());
        ScrambleRecord(onDisk.Data(), n, 0);
    }
    const TServerSettings& mine = installation.Settings();
    onDisk.SetValue(SettingsNumber::DomainCount, mine.Value(SettingsNumber::DomainCount));
    onDisk.SetValue(SettingsNumber::DomainTableFormat,
                    mine.Value(SettingsNumber::DomainTableFormat));
    if (!change.Replace(JournalKind::DomainTable, "", paths.ConfigFile(kDomainsFile), *table))
        return false;
    std::string out(reinterpret_cast<const char*>(onDisk.Data()), ServerSettingsSize);
    ScrambleRecord(reinterpret_cast<uint8_t*>(out.data()), out.size(), 0);
    if (!change.Replace(JournalKind::Settings, "", file, out))
        return false;
    change.Commit();
    return true;
}

} // namespace kestrova
