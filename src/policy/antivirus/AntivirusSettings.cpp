/*
 * Converts between the global settings record and the values the antivirus window edits, and packs
 * or unpacks the processing mode byte and the engine's information text. ReadAntivirusSettings and
 * WriteAntivirusSettings form a pair. Write stores each field in the form Read decodes, so a read
 * after a write gives the same boxes, action and flags back, apart from cut texts and clamped
 * days. ReadProcessingMode and WriteProcessingMode do the same for the mode byte.
 */
#include "policy/antivirus/AntivirusSettings.h"

#include "store/settings/ServerSettings.h"
#include "support/Strings.h"

#include <algorithm>

namespace kestrova::policy {

namespace N = SettingsNumber;

AntivirusSettings ReadAntivirusSettings(const TServerSettings& s) {
    AntivirusSettings v;
    // The antivirus counts as active when either of the two flags is set. When both are clear,
    // each engine box reads as unticked whatever its own flag holds.
    const bool active = s.Value(N::AntivirusActive) != 0 || s.Value(N::AntivirusOption) != 0;
    v.integrated = active && s.Value(N::UseAVPluginBox) != 0;
    // The stored external flag is inverted: zero means the external filters are used.
    v.external = active && s.Value(N::ExternalAV) == 0;
    v.mode = s.Value(N::AntivirusFlags);
    // Only action 2 means removing attachments; any other stored value reads as rejecting infected
    // messages.
    v.removeAttachments = s.Value(N::AntivirusAction) == 2;
    v.scanAllParts = s.Value(N::AllPartsBox) != 0;
    v.clean = s.Value(N::CleanPossible) != 0;
    v.notifyAdministrator = s.Value(N::VirusInfoAdmin) != 0;
    v.notifyRecipient = s.Value(N::InfoToRecipient) != 0;
    v.notifySender = s.Value(N::InfoToSenderBox) != 0;
    v.quarantine = s.Value(N::QuarantineBox) != 0;
    v.quarantineTarget = s.Text(SettingsText::QuarantineEdit);
    v.quarantineAttachments = s.Value(N::AntivirusAttachmentsOption) != 0;
    v.logging = s.Value(N::AntivirusLogMode);
    v.deleteLogsAfterDays = s.Value(N::AntivirusLogDeletion);
    v.updateMode = s.Value(N::AntivirusUpdateMode);
    v.updateHours = s.Value(N::AntivirusUpdateInterval);
    v.updateTime = s.Value(N::AntivirusUpdateTime);
    v.updateDays = s.Value(N::AntivirusUpdateDays);
    v.activeUpdate = s.Value(N::ActiveEnable) != 0;
    v.activeUpdateTrigger = s.Text(SettingsText::TriggerEdit);
    return v;
}

void WriteAntivirusSettings(const AntivirusSettings& v, TServerSettings& s) {
    // The second activity flag is always cleared, so after a write only AntivirusActive decides
    // whether a later read sees the antivirus as active.
    s.SetValue(N::AntivirusOption, 0);
    s.SetValue(N::AntivirusActive, (v.integrated || v.external) ? 1 : 0);
    // Stored inverted, as ReadAntivirusSettings expects: 0 when external filters are used.
    s.SetValue(N::ExternalAV, v.external ? 0 : 1);
    s.SetValue(N::UseAVPluginBox, v.integrated ? 1 : 0);
    s.SetValue(N::AntivirusFlags, v.mode);
    // Rejecting is written as 1, never as 0.
    s.SetValue(N::AntivirusAction, v.removeAttachments ? 2 : 1);
    s.SetValue(N::AllPartsBox, v.scanAllParts ? 1 : 0);
    s.SetValue(N::CleanPossible, v.clean ? 1 : 0);
    s.SetValue(N::VirusInfoAdmin, v.notifyAdministrator ? 1 : 0);
    s.SetValue(N::InfoToRecipient, v.notifyRecipient ? 1 : 0);
    s.SetValue(N::InfoToSenderBox, v.notifySender ? 1 : 0);
    s.SetValue(N::QuarantineBox, v.quarantine ? 1 : 0);
    // Texts longer than their field are cut; a 200-character quarantine target keeps its first 127
    // characters.
    s.SetText(SettingsText::QuarantineEdit,
              std::string_view(v.quarantineTarget).substr(0, kQuarantineCapacity));
    s.SetValue(N::AntivirusAttachmentsOption, v.quarantineAttachments ? 1 : 0);
    s.SetValue(N::AntivirusLogMode, v.logging);
    // Days above the maximum are stored as the maximum: 40000 becomes 32767.
    s.SetValue(N::AntivirusLogDeletion, std::min(v.deleteLogsAfterDays, kMaximumLogDays));
    s.SetValue(N::AntivirusUpdateMode, v.updateMode);
    s.SetValue(N::AntivirusUpdateInterval, v.updateHours);
    s.SetValue(N::AntivirusUpdateTime, v.updateTime);
    s.SetValue(N::AntivirusUpdateDays, v.updateDays);
    s.SetValue(N::ActiveEnable, v.activeUpdate ? 1 : 0);
    s.SetText(SettingsText::TriggerEdit,
              std::string_view(v.activeUpdateTrigger).substr(0, kTriggerCapacity));
}

ProcessingMode ReadProcessingMode(uint8_t mode) {
    ProcessingMode m;
    m.processFollowing = (mode & 1) != 0;
    // A clear bit 1 means outgoing messages are processed.
    m.outgoing = (mode & 2) == 0;
    // The unused selection 3 reads as 0: byte 0x0E gives processFollowing false, outgoing false
    // and selection 0.
    m.selection = (mode >> 2) & 3;
    if (m.selection > 2)
        m.selection = 0;
    return m;
}

uint8_t WriteProcessingMode(const ProcessingMode& m, bool antivirus) {
    int mode = m.processFollowing ? 1 : 0;
    // Bit 1 is written only for the antivirus, so an antispam byte never has it.
    if (antivirus && !m.outgoing)
        mode |= 2;
    // The selection is clamped to 0..2 before shifting. processFollowing with selection 2 gives 1
    // | 8 = 9; for the antivirus with outgoing off and selection 1 it gives 2 | 4 = 6.
    mode |= (std::clamp(m.selection, 0, 2) << 2);
    return static_cast<uint8_t>(mode);
}

std::string EngineDateText(int32_t date) {
    // A negative date goes through its unsigned form. The text is padded to six digits and only
    // the last six are kept: hex text "12345" becomes "012345" and then "01.23.45".
    std::string hex = HexText(static_cast<uint32_t>(date), true);
    if (hex.size() < 6)
        hex = std::string(6 - hex.size(), '0') + hex;
    hex = hex.substr(hex.size() - 6);
    return hex.substr(0, 2) + "." + hex.substr(2, 2) + "." + hex.substr(4, 2);
}

std::string EngineDisplayText(const EngineInformation& info) {
    // Unavailable information shows nothing, not even the line separators.
    if (!info.available)
        return {};
    return info.version + "\r\n" + std::to_string(info.count) + "\r\n" + EngineDateText(info.date);
}

} // namespace kestrova::policy
