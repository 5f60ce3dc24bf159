/*
 * Reads and writes the watchdog's fixed-size settings block and its line-based server list. It
 * also converts between one list line and a WatchedServer. Parse and Format are inverses for lines
 * that pass Check: the server is percent-encoded, and every other field except the regular
 * expression must be free of ",". A dialog is expected to run CheckComplete on a new entry before
 * Format writes it into the list text, and WriteRemoteServerWatchdog stores the result.
 */
#include "policy/schedule/RemoteServerWatchdog.h"

#include "store/files/ConfigFileAccess.h"
#include "store/install/InstallPaths.h"
#include "support/Strings.h"

#include <algorithm>
#include <cstring>

namespace kestrova {

namespace {

// The embedded schedule takes bytes 261 to 544 (261 + 284 = 545), which leaves byte 545 for
// NotifyAgain.
constexpr std::size_t ScheduleOffset = 261;

// With `rest`, the field runs to the end of the line; this is how a regular expression containing
// "," stays whole.
std::string Field(std::string_view text, int index, bool rest = false) {
    return Trim(GetField(text, index, ',', true, rest));
}

Status Refuse(std::string_view field, std::string_view what) {
    return Status::Failure(std::string(field) + " must not hold " + std::string(what) +
                           ": the server list separates its fields with it.");
}

// Empty text and signs are rejected, so "+80" and "-1" both fail even though a number parser might
// accept them.
bool AllDigits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

TRemoteServerBlock TRemoteServerBlock::FromBytes(std::string_view bytes) {
    TRemoteServerBlock block;
    // Extra bytes are ignored; a short file leaves the tail of the block at its default bytes.
    std::memcpy(block.Data(), bytes.data(), std::min(bytes.size(), RemoteServerBlockSize));
    return block;
}

std::string TRemoteServerBlock::ToBytes() const {
    return std::string(reinterpret_cast<const char*>(Data()), RemoteServerBlockSize);
}

TScheduleBlock TRemoteServerBlock::Schedule() const {
    // The slice is always exactly ScheduleBlockBytes long, so FromExactBytes always copies it
    // rather than returning an empty block.
    return TScheduleBlock::FromExactBytes(std::string_view(
        reinterpret_cast<const char*>(Data()) + ScheduleOffset, ScheduleBlockBytes));
}

void TRemoteServerBlock::SetSchedule(const TScheduleBlock& block) {
    std::memcpy(Data() + ScheduleOffset, block.Data(), ScheduleBlockBytes);
}

WatchedServer WatchedServer::Parse(std::string_view line) {
    WatchedServer w;
    const std::string address = Field(line, 0);
    // The split is at the first ":". Because Format percent-encodes the server, a ":" typed in a
    // server name cannot be mistaken for the separator.
    const std::size_t colon = address.find(':');
    w.server = PercentDecode(Trim(address.substr(0, colon)), false);
    // With no ":" the port becomes empty and replaces the default "80", so CheckComplete will then
    // refuse the entry.
    w.port = colon == std::string::npos ? std::string() : Trim(address.substr(colon + 1));
    w.downTime = Field(line, 1);
    w.reportTo = Field(line, 2);
    w.sendString = Field(line, 3);
    w.resultRegEx = Field(line, 4, true);
    return w;
}

std::string WatchedServer::Format() const {
    // Example: server "host", port "25", empty down time and report address, send string "HELO",
    // expression "250,ok" give "host:25,,,HELO,250,ok". Parse reads it back with the expression as
    // "250,ok".
    return PercentEncode(server) + ":" + port + "," + downTime + "," + reportTo + "," + sendString +
           "," + resultRegEx;
}

Status WatchedServer::CheckComplete() const {
    if (Trim(server).empty())
        return Status::Failure("The server must not be empty.");
    const auto number = ParseInt(port);
    // Both tests are needed: AllDigits rejects signs, and the range check rejects "0" and "65536".
    if (!AllDigits(port) || !number || *number < 1 || *number > 65535)
        return Status::Failure("The port must be a number from 1 to 65535.");
    if (!downTime.empty() && !AllDigits(downTime))
        return Status::Failure("The down time must be a number of minutes, or empty for the "
                               "default.");
    // The format checks run last, so a missing server or a bad port is reported first.
    return Check();
}

Status WatchedServer::Check() const {
    if (HoldsLineBreak(port) || port.find(',') != std::string::npos)
        return Refuse("The port", "\",\" or a line break");
    if (HoldsLineBreak(downTime) || downTime.find(',') != std::string::npos)
        return Refuse("The down time", "\",\" or a line break");
    for (const auto& [name, value] :
         {std::pair<std::string_view, const std::string*>{"The report address", &reportTo},
          {"The send string", &sendString}}) {
        if (value->find(',') != std::string::npos)
            return Refuse(name, "\",\"");
        if (HoldsLineBreak(*value))
            return Refuse(name, "a line break");
    }
    // The expression is the rest of the line, so "," is allowed in it; only a line break would
    // split the entry.
    if (HoldsLineBreak(resultRegEx))
        return Refuse("The result expression", "a line break");
    return Status::Ok();
}

std::string WatchedServer::ShownDownTime(std::string_view defaultText) const {
    if (downTime.empty())
        return std::string(defaultText);
    // A stored value such as "30;60" is shown as "30".
    return downTime.substr(0, downTime.find(';'));
}

std::string WatchedServer::ShownReportTo(std::string_view defaultText) const {
    return reportTo.empty() ? std::string(defaultText) : reportTo;
}

StoreResult<TRemoteServerBlock> ReadRemoteServerBlock(ConfigFileAccess& files,
                                                      const InstallPaths& paths) {
    auto bytes = files.ReadWholeFile(paths.ConfigFile(RemoteServerBlockFileName));
    if (!bytes)
        return bytes.status();
    return TRemoteServerBlock::FromBytes(*bytes);
}

StoreResult<ScheduleListText> ReadRemoteServerList(ConfigFileAccess& files,
                                                   const InstallPaths& paths) {
    auto bytes = files.ReadWholeFile(paths.ConfigFile(RemoteServerListFileName));
    if (!bytes)
        return bytes.status();
    return ScheduleListText(*bytes);
}

Status WriteRemoteServerWatchdog(ConfigFileAccess& files, const InstallPaths& paths,
                                 const TRemoteServerBlock& block, const ScheduleListText& list) {
    return WriteRemoteServerWatchdog(files, paths, &block, &list);
}

// The block is written first. If that write fails, the list file is left untouched and the failure
// is returned. If both pointers are null, nothing is written and Ok is returned.
Status WriteRemoteServerWatchdog(ConfigFileAccess& files, const InstallPaths& paths,
                                 const TRemoteServerBlock* block, const ScheduleListText* list) {
    if (block)
        if (Status written =
                files.WriteWholeFile(paths.ConfigFile(RemoteServerBlockFileName), block->ToBytes());
            !written)
            return written;
    if (!list)
        return Status::Ok();
    return files.WriteWholeFile(paths.ConfigFile(RemoteServerListFileName), list->Text());
}

} // namespace kestrova
