/*
 * Sets the antivirus action of a settings record that still holds 0, which marks one written by an
 * older version, from the first 512-byte scanner record of scan.cfg. It also sets the
 * scan-all-parts flag from that record.
 */
#include "store/settings/AntivirusMigration.h"

#include "store/install/Installation.h"
#include "store/settings/ServerSettings.h"
#include "support/FileSystem.h"
#include "support/PathForm.h"

namespace kestrova {

namespace {
// The first scanner record and the two flags of older versions in it.
constexpr std::size_t kScanRecordSize = 512;
constexpr std::size_t kOldScanAllParts = 508;
constexpr std::size_t kOldRemoveAttachments = 509;
constexpr uint8_t kReject = 1;
constexpr uint8_t kRemoveAttachments = 2;
} // namespace

void MigrateAntivirusAction(Installation& installation) {
    TServerSettings& settings = installation.Settings();
    // Both values it can set are nonzero, so once a migrated record has been saved, later loads
    // return here and the flags are not read again.
    if (settings.Value(SettingsNumber::AntivirusAction) != 0)
        return;
    const auto first =
        ReadFileBytes(ToHostPath(installation.Paths().ConfigFile("scan.cfg")), kScanRecordSize);
    // A missing file or a record shorter than 512 bytes sets only the action; AllPartsBox keeps
    // whatever the record already held.
    if (!first || first->size() < kScanRecordSize) {
        settings.SetValue(SettingsNumber::AntivirusAction, kReject);
        return;
    }
    // Any nonzero byte counts as set: byte 509 holding 3 gives action 2 (remove attachments), and
    // 0 gives 1 (reject).
    settings.SetValue(SettingsNumber::AntivirusAction,
                      (*first)[kOldRemoveAttachments] != 0 ? kRemoveAttachments : kReject);
    settings.SetValue(SettingsNumber::AllPartsBox,
                      static_cast<uint8_t>((*first)[kOldScanAllParts] != 0 ? 1 : 0));
}

} // namespace kestrova
