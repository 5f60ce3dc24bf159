/*
 * Converts scan.cfg's bytes to and from a list of fixed-size scanner records, and moves a record's
 * fields to and from the window's entry. It also checks an entry before it is stored and supplies
 * the built-in parameter presets. ReadScanRecords and ScanRecordBytes copy each record's 512 bytes
 * whole, so bytes no accessor reads come back unchanged. EntryOf and ApplyEntry touch only the
 * four fields the window shows.
 */
#include "policy/antivirus/ScanConfig.h"

#include "policy/schedule/ScheduleListText.h"

#include <algorithm>

namespace kestrova::policy {

ScannerEntry EntryOf(const TScanRecord& record) {
    // The braces follow ScannerEntry's member order: program, parameters, return values, file
    // deletion.
    return {record.Program(), record.Parameters(), record.ReturnValues(), record.FileDeletion()};
}

void ApplyEntry(const ScannerEntry& entry, TScanRecord& record) {
    record.SetProgram(entry.program);
    record.SetParameters(entry.parameters);
    record.SetReturnValues(entry.returnValues);
    record.SetFileDeletion(entry.fileDeletion);
}

Status ReadScanRecords(std::string_view bytes, std::vector<TScanRecord>& records) {
    // Cleared first, so after a refusal the caller holds no records rather than a partial list.
    records.clear();
    // 1024 bytes give two records and 1000 bytes are refused; an empty file passes and gives an
    // empty list.
    if (bytes.size() % TScanRecord::Size != 0)
        return Status::Failure("scan.cfg holds " + std::to_string(bytes.size()) +
                               " bytes, not a whole number of 512-byte scanner records; it is "
                               "left as it is.");
    for (std::size_t at = 0; at < bytes.size(); at += TScanRecord::Size) {
        TScanRecord record;
        std::copy_n(bytes.data() + at, TScanRecord::Size,
                    reinterpret_cast<char*>(record.Raw().Data()));
        records.push_back(record);
    }
    return Status::Ok();
}

std::string ScanRecordBytes(const std::vector<TScanRecord>& records) {
    std::string bytes;
    bytes.reserve(records.size() * TScanRecord::Size);
    for (const TScanRecord& record : records)
        bytes.append(reinterpret_cast<const char*>(record.Raw().Data()), TScanRecord::Size);
    return bytes;
}

std::string ScanRowText(const TScanRecord& record) {
    return record.Program() + ";" + record.Parameters();
}

Status CheckScannerEntry(const ScannerEntry& entry) {
    // All three texts are checked for a line break or NUL before the program's emptiness, so a
    // broken field is reported even when the program is empty.
    for (const std::string* text : {&entry.program, &entry.parameters, &entry.returnValues}) {
        if (HoldsLineBreak(*text) || text->find('\0') != std::string::npos)
            return Status::Failure("A scanner field must be one line of text.");
    }
    if (entry.program.empty())
        return Status::Failure("The scanner needs a program.");
    return Status::Ok();
}

const std::array<ScannerPreset, kScannerPresetCount>& ScannerPresets() {
    // Built once, on the first call. Only the last two presets fill the program and the return
    // values; the others leave both empty.
    static const std::array<ScannerPreset, kScannerPresetCount> presets = {{
        {"AVG (www.avg.com)", "", "/NOMEM /SCAN /NOSELF /ARC %s", false, ""},
        {"F-Prot (www.f-prot.com)", "", "/ARCHIVE /NOBOOT /NOMEM %s", false, ""},
        {"VirusScan (www.mcafee.com)", "",
         "/ALL /NOMEM /NOBEEP /UNZIP /ANALYZE /DEL /DAM /MIME /NOEXPIRE /NOBOOT /PROGRAM /SILENT "
         "/SUB %s",
         true, ""},
        {"Norton Corporate Edition (www.symantec.com)", "", "/AZ /D /NA /NB /NL /NM /Q /ZIP /C %s",
         true, ""},
        // ClamAV's scanners exit with 1 when they found a virus.
        {"ClamAV clamscan (www.clamav.net)", "/usr/bin/clamscan", "--no-summary --infected %s",
         false, "1"},
        {"ClamAV clamdscan (www.clamav.net)", "/usr/bin/clamdscan",
         "--no-summary --infected --fdpass %s", false, "1"},
    }};
    return presets;
}

} // namespace kestrova::policy
