#pragma once
// One entry of content.dat: a content filter as the server reads it, 1108
// bytes. The conditions, the action data and the header edits live in files
// of their own that the entry names (file name only, relative to the
// configuration directory). Reserved bytes are carried through untouched.

#include "support/ByteRecord.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrova::policy {

class TContentFilterRecord {
public:
    static constexpr std::size_t Size = 1108;

    // Capacities of the text fields.
    static constexpr std::size_t TitleCapacity = 62;
    static constexpr std::size_t SmtpResponseCapacity = 255;
    static constexpr std::size_t ActionDataFileCapacity = 249;
    static constexpr std::size_t ProgramCapacity = 127;
    static constexpr std::size_t ConditionsFileCapacity = 127;
    static constexpr std::size_t ForwardCapacity = 248;

    // A new filter: active, rejecting, and stopping the processing.
    static TContentFilterRecord NewFilter() {
        TContentFilterRecord record;
        record.SetActive(true);
        record.SetReject(true);
        return record;
    }

    ByteRecord<Size>& Raw() { return bytes_; }
    const ByteRecord<Size>& Raw() const { return bytes_; }

    bool Active() const { return bytes_.Bool(0); }
    void SetActive(bool v) { bytes_.SetBool(0, v); }
    std::string Title() const { return bytes_.Text(1, TitleCapacity); }
    void SetTitle(std::string_view v) { bytes_.SetText(1, TitleCapacity, v); }
    bool DeleteMessage() const { return bytes_.Bool(64); }
    void SetDeleteMessage(bool v) { bytes_.SetBool(64, v); }
    bool ExternalCondition() const { return bytes_.Bool(65); }
    void SetExternalCondition(bool v) { bytes_.SetBool(65, v); }
    std::string SmtpResponse() const { return bytes_.Text(72, SmtpResponseCapacity); }
    void SetSmtpResponse(std::string_view v) { bytes_.SetText(72, SmtpResponseCapacity, v); }
    std::string ActionDataFile() const { return bytes_.Text(328, ActionDataFileCapacity); }
    void SetActionDataFile(std::string_view v) { bytes_.SetText(328, ActionDataFileCapacity, v); }
    bool Reject() const { return bytes_.Bool(592); }
    void SetReject(bool v) { bytes_.SetBool(592, v); }
    // The server goes on with the next filter when this is set; the action
    // "Stop content filter processing" is this flag clear.
    bool Continue() const { return bytes_.Bool(593); }
    void SetContinue(bool v) { bytes_.SetBool(593, v); }
    bool Execute() const { return bytes_.Bool(594); }
    void SetExecute(bool v) { bytes_.SetBool(594, v); }
    std::string ExecuteProgram() const { return bytes_.Text(595, ProgramCapacity); }
    void SetExecuteProgram(std::string_view v) { bytes_.SetText(595, ProgramCapacity, v); }
    std::string ConditionsFile() const { return bytes_.Text(723, ConditionsFileCapacity); }
    void SetConditionsFile(std::string_view v) { bytes_.SetText(723, ConditionsFileCapacity, v); }
    // 0 StdCall library function, 1 Cdecl library function, 2 executable.
    uint8_t ExternalFilterType() const { return bytes_.U8(851); }
    void SetExternalFilterType(uint8_t v) { bytes_.SetU8(851, v); }
    // ";" alone: the action is selected without an address yet.
    std::string Forward() const { return bytes_.Text(852, ForwardCapacity); }
    void SetForward(std::string_view v) { bytes_.SetText(852, ForwardCapacity, v); }
    bool MarkGenuine() const { return bytes_.Bool(1101); }
    void SetMarkGenuine(bool v) { bytes_.SetBool(1101, v); }
    bool MarkSpam() const { return bytes_.Bool(1102); }
    void SetMarkSpam(bool v) { bytes_.SetBool(1102, v); }
    bool FixRfc822() const { return bytes_.Bool(1103); }
    void SetFixRfc822(bool v) { bytes_.SetBool(1103, v); }
    bool SmtpResponseAction() const { return bytes_.Bool(1104); }
    void SetSmtpResponseAction(bool v) { bytes_.SetBool(1104, v); }
    bool StripAll() const { return bytes_.Bool(1105); }
    void SetStripAll(bool v) { bytes_.SetBool(1105, v); }
    // Set once an action of the action data file is chosen; never cleared
    // while the entry exists.
    bool HasActionData() const { return bytes_.Bool(1106); }
    void SetHasActionData(bool v) { bytes_.SetBool(1106, v); }
    bool Accept() const { return bytes_.Bool(1107); }
    void SetAccept(bool v) { bytes_.SetBool(1107, v); }

    friend bool operator==(const TContentFilterRecord&, const TContentFilterRecord&) = default;

private:
    ByteRecord<Size> bytes_;
};

static_assert(TContentFilterRecord::Size == 1108);

} // namespace kestrova::policy
