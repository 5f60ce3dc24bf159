#pragma once
// scan.cfg, the external virus scanners: 512-byte records, no header. Each
// names a program, its parameters ("%s" stands for the file to scan) and how
// the server tells an infected file: by return values, or because the
// scanner deleted the file. Reserved bytes are carried through untouched.

#include "support/ByteRecord.h"
#include "support/Status.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::policy {

inline constexpr std::string_view kScanConfigFileName = "scan.cfg";

class TScanRecord {
public:
    static constexpr std::size_t Size = 512;
    static constexpr std::size_t ProgramCapacity = 255;
    static constexpr std::size_t ParametersCapacity = 158;
    static constexpr std::size_t ReturnValuesCapacity = 63;

    ByteRecord<Size>& Raw() { return bytes_; }
    const ByteRecord<Size>& Raw() const { return bytes_; }

    std::string Program() const { return bytes_.Text(0, ProgramCapacity); }
    void SetProgram(std::string_view v) { bytes_.SetText(0, ProgramCapacity, v); }
    std::string Parameters() const { return bytes_.Text(256, ParametersCapacity); }
    void SetParameters(std::string_view v) { bytes_.SetText(256, ParametersCapacity, v); }
    std::string ReturnValues() const { return bytes_.Text(415, ReturnValuesCapacity); }
    void SetReturnValues(std::string_view v) { bytes_.SetText(415, ReturnValuesCapacity, v); }
    // Flags of older versions, read once by the settings load.
    bool OldScanAllParts() const { return bytes_.Bool(508); }
    bool OldRemoveAttachments() const { return bytes_.Bool(509); }
    // "Check For File Deletion" (else "Use Return Values:").
    bool FileDeletion() const { return bytes_.Bool(511); }
    void SetFileDeletion(bool v) { bytes_.SetBool(511, v); }

private:
    ByteRecord<Size> bytes_;
};
static_assert(TScanRecord::Size == 512);

// What the window's fields hold for one scanner.
struct ScannerEntry {
    std::string program;
    std::string parameters;
    std::string returnValues;
    bool fileDeletion = false;
    bool operator==(const ScannerEntry&) const = default;
};
ScannerEntry EntryOf(const TScanRecord& record);
// Writes the fields into a record (texts cut to their fields); the other
// bytes of `record` stay as they are.
void ApplyEntry(const ScannerEntry& entry, TScanRecord& record);

// The records of a scan.cfg's bytes. A file whose size is not a whole number
// of records is refused rather than cut: its tail would be lost at the next
// write.
[[nodiscard]] Status ReadScanRecords(std::string_view bytes, std::vector<TScanRecord>& records);
std::string ScanRecordBytes(const std::vector<TScanRecord>& records);
// "Application;Parameters" as a row of "&Filter List:".
std::string ScanRowText(const TScanRecord& record);
// A program name or value that holds a line break or a NUL is refused; an
// empty program adds nothing.
[[nodiscard]] Status CheckScannerEntry(const ScannerEntry& entry);

// The parameter presets of the "Parameters:" button.
struct ScannerPreset {
    std::string_view menu;    // the scanner and its maker's address
    std::string_view program; // a program of this machine, or "" to leave the field
    std::string_view parameters;
    bool fileDeletion;
    std::string_view returnValues; // "" to leave the field
};
inline constexpr std::size_t kScannerPresetCount = 6;
const std::array<ScannerPreset, kScannerPresetCount>& ScannerPresets();

} // namespace kestrova::policy
