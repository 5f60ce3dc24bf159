#pragma once
// TRemoteAccountRecord: one account that collects mail from another server,
// 1828 bytes, stored back to back in remote.cfg in the configuration directory.
// A remote account belongs to the domain named in its Domain field; its data
// files are FileBase and FileBase followed by ".hdr", ".dom" and ".rt".

#include "store/accounts/AccountFields.h"
#include "support/ByteRecord.h"

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova {

class TRemoteAccountRecord : public ByteRecord<RemoteAccountRecordSize> {
public:
    std::string Name() const;
    void SetName(std::string_view v);
    std::string ForwardTo() const;
    void SetForwardTo(std::string_view v);
    // The weekly schedule block, carried as its 284 bytes.
    std::array<uint8_t, ScheduleBlockSize> Schedule() const;
    void SetSchedule(const std::array<uint8_t, ScheduleBlockSize>& block);
    std::string Server() const;
    void SetServer(std::string_view v);
    std::string Username() const;
    void SetUsername(std::string_view v);
    bool DomainPOP() const;
    void SetDomainPOP(bool v);
    std::string ForwardExtraCopy() const;
    void SetForwardExtraCopy(std::string_view v);
    std::string IfEmail() const;
    void SetIfEmail(std::string_view v);
    bool NoReceived() const;
    void SetNoReceived(bool v);
    bool ParseHeaders() const;
    void SetParseHeaders(bool v);
    bool NoRealNameMatching() const;
    void SetNoRealNameMatching(bool v);
    std::string Password() const;
    void SetPassword(std::string_view v);
    std::string Domain() const;
    void SetDomain(std::string_view v);
    bool DirectSSL() const;
    void SetDirectSSL(bool v);
    bool StopParsingReceived() const;
    void SetStopParsingReceived(bool v);
    bool ConvertDomainNames() const;
    void SetConvertDomainNames(bool v);
    bool AddressRouting() const;
    void SetAddressRouting(bool v);
    bool Dedupe() const;
    void SetDedupe(bool v);
    uint16_t DeleteOlderDays() const;
    void SetDeleteOlderDays(uint16_t v);
    uint16_t DeleteMoreThan() const;
    void SetDeleteMoreThan(uint16_t v);
    bool APOP() const;
    void SetAPOP(bool v);
    bool LeaveOnServer() const;
    void SetLeaveOnServer(bool v);
    std::string FileBase() const;
    void SetFileBase(std::string_view v);
    std::string Folder() const;
    // Stores the directory with a trailing "\" added when it is not empty.
    void SetFolder(std::string_view v);
    int32_t DomainIndex() const;
    void SetDomainIndex(int32_t v);

    // The files of the account, as stored (relative to the configuration
    // directory unless absolute): FileBase, then FileBase + ".hdr", ".dom" and
    // ".rt". Empty when FileBase is empty.
    std::vector<std::string> OwnFiles() const;
};
static_assert(sizeof(TRemoteAccountRecord) == RemoteAccountRecordSize);

// The FileBase of a new remote account: the domain name, "\", and
// "remote.<name>.dat" with the name cut at its first ";".
std::string RemoteFileBase(std::string_view domain, std::string_view name);

} // namespace kestrova
