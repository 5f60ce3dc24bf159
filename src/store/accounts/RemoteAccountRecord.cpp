/*
 * Gives each field of a remote-account record a getter and setter that read or write the record's
 * own bytes at the offset and capacity listed under AccountFieldDef::Remote, through the
 * ByteRecord helpers for text, flags, 16-bit and 32-bit numbers. The accessors keep no state of
 * their own: the record's bytes are the only storage, so a setter's change is what the next getter
 * returns and what is stored when the record is written out. Most fields pass through unchanged.
 * The schedule is moved as a raw block, and the folder gets a trailing backslash on the way in.
 * OwnFiles and RemoteFileBase derive file names, the first from the stored FileBase and the second
 * from a domain and an account name.
 */
#include "store/accounts/RemoteAccountRecord.h"

#include <cstring>

namespace kestrova {

namespace F = AccountFieldDef::Remote;

std::string TRemoteAccountRecord::Name() const {
    return Text(F::Name.offset, F::Name.capacity);
}
// Each text setter passes the field's capacity along with its offset, so SetText alone decides how
// a value longer than the field is stored, the same way for every text field.
void TRemoteAccountRecord::SetName(std::string_view v) {
    SetText(F::Name.offset, F::Name.capacity, v);
}
std::string TRemoteAccountRecord::ForwardTo() const {
    return Text(F::ForwardTo.offset, F::ForwardTo.capacity);
}
void TRemoteAccountRecord::SetForwardTo(std::string_view v) {
    SetText(F::ForwardTo.offset, F::ForwardTo.capacity, v);
}
// Copies exactly ScheduleBlockSize bytes from the schedule offset without decoding them. Getter
// and setter are byte-for-byte inverses, so a block that is read and written back leaves the
// record unchanged.
std::array<uint8_t, ScheduleBlockSize> TRemoteAccountRecord::Schedule() const {
    std::array<uint8_t, ScheduleBlockSize> block{};
    std::memcpy(block.data(), Data() + F::Schedule.offset, block.size());
    return block;
}
void TRemoteAccountRecord::SetSchedule(const std::array<uint8_t, ScheduleBlockSize>& block) {
    std::memcpy(Data() + F::Schedule.offset, block.data(), block.size());
}
std::string TRemoteAccountRecord::Server() const {
    return Text(F::Server.offset, F::Server.capacity);
}
void TRemoteAccountRecord::SetServer(std::string_view v) {
    SetText(F::Server.offset, F::Server.capacity, v);
}
std::string TRemoteAccountRecord::Username() const {
    return Text(F::Username.offset, F::Username.capacity);
}
void TRemoteAccountRecord::SetUsername(std::string_view v) {
    SetText(F::Username.offset, F::Username.capacity, v);
}
bool TRemoteAccountRecord::DomainPOP() const {
    return Bool(F::DomainPOP.offset);
}
void TRemoteAccountRecord::SetDomainPOP(bool v) {
    SetBool(F::DomainPOP.offset, v);
}
std::string TRemoteAccountRecord::ForwardExtraCopy() const {
    return Text(F::ForwardExtraCopy.offset, F::ForwardExtraCopy.capacity);
}
void TRemoteAccountRecord::SetForwardExtraCopy(std::string_view v) {
    SetText(F::ForwardExtraCopy.offset, F::ForwardExtraCopy.capacity, v);
}
std::string TRemoteAccountRecord::IfEmail() const {
    return Text(F::IfEmail.offset, F::IfEmail.capacity);
}
void TRemoteAccountRecord::SetIfEmail(std::string_view v) {
    SetText(F::IfEmail.offset, F::IfEmail.capacity, v);
}
bool TRemoteAccountRecord::NoReceived() const {
    return Bool(F::NoReceived.offset);
}
void TRemoteAccountRecord::SetNoReceived(bool v) {
    SetBool(F::NoReceived.offset, v);
}
bool TRemoteAccountRecord::ParseHeaders() const {
    return Bool(F::ParseHeaders.offset);
}
void TRemoteAccountRecord::SetParseHeaders(bool v) {
    SetBool(F::ParseHeaders.offset, v);
}
bool TRemoteAccountRecord::NoRealNameMatching() const {
    return Bool(F::NoRealNameMatching.offset);
}
void TRemoteAccountRecord::SetNoRealNameMatching(bool v) {
    SetBool(F::NoRealNameMatching.offset, v);
}
std::string TRemoteAccountRecord::Password() const {
    return Text(F::Password.offset, F::Password.capacity);
}
void TRemoteAccountRecord::SetPassword(std::string_view v) {
    SetText(F::Password.offset, F::Password.capacity, v);
}
std::string TRemoteAccountRecord::Domain() const {
    return Text(F::Domain.offset, F::Domain.capacity);
}
void TRemoteAccountRecord::SetDomain(std::string_view v) {
    SetText(F::Domain.offset, F::Domain.capacity, v);
}
bool TRemoteAccountRecord::DirectSSL() const {
    return Bool(F::DirectSSL.offset);
}
void TRemoteAccountRecord::SetDirectSSL(bool v) {
    SetBool(F::DirectSSL.offset, v);
}
bool TRemoteAccountRecord::StopParsingReceived() const {
    return Bool(F::StopParsingReceived.offset);
}
void TRemoteAccountRecord::SetStopParsingReceived(bool v) {
    SetBool(F::StopParsingReceived.offset, v);
}
bool TRemoteAccountRecord::ConvertDomainNames() const {
    return Bool(F::ConvertDomainNames.offset);
}
void TRemoteAccountRecord::SetConvertDomainNames(bool v) {
    SetBool(F::ConvertDomainNames.offset, v);
}
bool TRemoteAccountRecord::AddressRouting() const {
    return Bool(F::AddressRouting.offset);
}
void TRemoteAccountRecord::SetAddressRouting(bool v) {
    SetBool(F::AddressRouting.offset, v);
}
bool TRemoteAccountRecord::Dedupe() const {
    return Bool(F::Dedupe.offset);
}
void TRemoteAccountRecord::SetDedupe(bool v) {
    SetBool(F::Dedupe.offset, v);
}
// The day count and the message count are unsigned 16-bit values, so they range from 0 to 65535. A
// larger number must be limited by the caller before it is narrowed to uint16_t.
uint16_t TRemoteAccountRecord::DeleteOlderDays() const {
    return U16(F::DeleteOlderDays.offset);
}
void TRemoteAccountRecord::SetDeleteOlderDays(uint16_t v) {
    SetU16(F::DeleteOlderDays.offset, v);
}
uint16_t TRemoteAccountRecord::DeleteMoreThan() const {
    return U16(F::DeleteMoreThan.offset);
}
void TRemoteAccountRecord::SetDeleteMoreThan(uint16_t v) {
    SetU16(F::DeleteMoreThan.offset, v);
}
bool TRemoteAccountRecord::APOP() const {
    return Bool(F::APOP.offset);
}
void TRemoteAccountRecord::SetAPOP(bool v) {
    SetBool(F::APOP.offset, v);
}
bool TRemoteAccountRecord::LeaveOnServer() const {
    return Bool(F::LeaveOnServer.offset);
}
void TRemoteAccountRecord::SetLeaveOnServer(bool v) {
    SetBool(F::LeaveOnServer.offset, v);
}
std::string TRemoteAccountRecord::FileBase() const {
    return Text(F::FileBase.offset, F::FileBase.capacity);
}
void TRemoteAccountRecord::SetFileBase(std::string_view v) {
    SetText(F::FileBase.offset, F::FileBase.capacity, v);
}
std::string TRemoteAccountRecord::Folder() const {
    return Text(F::Folder.offset, F::Folder.capacity);
}
// An empty value is stored as given. Any other value gets one trailing backslash unless it already
// ends in one, so "mail" and "mail\" both store "mail\". A trailing forward slash is not treated
// as a separator: "mail/" stores "mail/\".
void TRemoteAccountRecord::SetFolder(std::string_view v) {
    std::string folder(v);
    if (!folder.empty() && folder.back() != '\\')
        folder.push_back('\\');
    SetText(F::Folder.offset, F::Folder.capacity, folder);
}
int32_t TRemoteAccountRecord::DomainIndex() const {
    return I32(F::DomainIndex.offset);
}
void TRemoteAccountRecord::SetDomainIndex(int32_t v) {
    SetI32(F::DomainIndex.offset, v);
}

// Names are derived only from the stored FileBase, with the base itself first. An empty FileBase
// yields an empty list rather than the bare suffixes, so the list never holds ".hdr", ".dom" or
// ".rt" on their own.
std::vector<std::string> TRemoteAccountRecord::OwnFiles() const {
    const std::string base = FileBase();
    if (base.empty())
        return {};
    return {base, base + ".hdr", base + ".dom", base + ".rt"};
}

// The name is cut before its first ';', and when there is none, find returns npos and substr keeps
// the whole name. Example: domain "example.com" and name "joe;pop" give
// "example.com\remote.joe.dat". The domain is used as given, so an empty domain gives
// "\remote.joe.dat".
std::string RemoteFileBase(std::string_view domain, std::string_view name) {
    const std::string_view head = name.substr(0, name.find(';'));
    return std::string(domain) + "\\remote." + std::string(head) + ".dat";
}

} // namespace kestrova
