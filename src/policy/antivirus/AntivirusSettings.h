#pragma once
// The antivirus part of the global settings record as the antivirus settings
// window edits it: the two engine boxes derived from three stored flags, the
// action, notifications, quarantine, logging, and the update schedule the
// window keeps without showing.

#include <cstdint>
#include <string>

namespace kestrova {
class TServerSettings;
}

namespace kestrova::policy {

struct AntivirusSettings {
    bool integrated = false;        // "Use Integrated Antivirus"
    bool external = false;          // "Use External Antivirus Filters"
    uint8_t mode = 0;               // the processing mode byte
    bool removeAttachments = false; // else "Reject Infected Messages"
    bool scanAllParts = false;
    bool clean = false;
    bool notifyAdministrator = false;
    bool notifyRecipient = false;
    bool notifySender = false;
    bool quarantine = false;
    std::string quarantineTarget; // e-mail address or directory
    bool quarantineAttachments = false;
    uint8_t logging = 0; // 0 none, 1 debug, 2 summary
    uint16_t deleteLogsAfterDays = 0;
    // The integrated engine's update schedule (a page the window keeps hidden).
    uint8_t updateMode = 0; // 0 disabled, 1 once at, 2 every N hours
    uint8_t updateHours = 0;
    uint16_t updateTime = 0; // hour x 256 + minute
    uint8_t updateDays = 0;  // bit set = no update that day, bit 0 Sunday
    bool activeUpdate = false;
    std::string activeUpdateTrigger;

    bool operator==(const AntivirusSettings&) const = default;
};

inline constexpr std::size_t kQuarantineCapacity = 127;
inline constexpr std::size_t kTriggerCapacity = 50;
inline constexpr uint16_t kMaximumLogDays = 32767;

// A box is ticked only while the antivirus is active (1464 or 1444 set).
AntivirusSettings ReadAntivirusSettings(const TServerSettings& settings);
// OK: 1444 cleared, 1464 = either box, 237 = not external, 247 =
// integrated; texts cut to their fields, the log days to 32767.
void WriteAntivirusSettings(const AntivirusSettings& values, TServerSettings& settings);

// "Integrated Antivirus Mode..." and "Processing Mode...": the mode byte as
// the dialog's buttons. Bit 0 "Process Following:", bit 1 (antivirus only)
// outgoing messages not processed, bits 2-3 the selection.
struct ProcessingMode {
    bool processFollowing = false;
    bool outgoing = true;
    int selection = 0; // 0 all except selected, 1 domains only, 2 accounts only
    bool operator==(const ProcessingMode&) const = default;
};
ProcessingMode ReadProcessingMode(uint8_t mode);
// The antispam engine has no outgoing bit: its bytes are 0, 1, 4, 5, 8, 9.
uint8_t WriteProcessingMode(const ProcessingMode& mode, bool antivirus);

// The integrated engine's information as the window and the main window
// show it.
struct EngineInformation {
    bool available = false;
    std::string version;
    int32_t date = 0;
    int32_t count = 0;
};
// The version, CR LF, the count, CR LF, and the date's last six hexadecimal
// digits with "." after the second and the fourth; empty when unavailable.
std::string EngineDisplayText(const EngineInformation& info);
std::string EngineDateText(int32_t date);

} // namespace kestrova::policy
