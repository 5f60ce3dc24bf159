/*
 * Implements the name, record and binding-list checks declared in the header. The typed-name check
 * follows the editor's rules, with its fixed messages and a 90-byte limit. The directory-name
 * check is a looser, separate rule that only keeps a name from leaving the configuration
 * directory. The binding-list check validates each item with IsDottedIPv4 and rebuilds the list
 * before it is stored.
 */
#include "store/domains/DomainNames.h"

#include "store/domains/DomainTable.h"
#include "support/Strings.h"

namespace kestrova {

namespace {

// A blank, '_', '/', '\\' and ':' all fail here. Every byte of 127 or above passes, so a multibyte
// name gets through byte by byte.
bool IsAllowedNameByte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '[' || c == ']' || c >= 127;
}

bool IsDotName(std::string_view name) {
    return name == "." || name == "..";
}

} // namespace

Status CheckDomainName(std::string_view name) {
    if (name.empty())
        return Status::Failure(std::string(DomainMessage::NameEmpty));
    for (const char c : name) {
        if (!IsAllowedNameByte(static_cast<unsigned char>(c)))
            return Status::Failure(std::string(DomainMessage::NameCharacters));
    }
    // The limit counts bytes, so a name of 88 bytes plus one two-byte character (90 bytes) passes,
    // but 89 bytes plus one does not.
    if (name.size() > DomainNameEditLimit)
        return Status::Failure("The domain name holds " + std::to_string(name.size()) +
                               " characters; at most " + std::to_string(DomainNameEditLimit) +
                               " are allowed.");
    // Dots pass the character check, so "." and ".." are only caught here.
    if (IsDotName(name))
        return Status::Failure("The domain name \"" + std::string(name) +
                               "\" would name a directory outside the configuration directory.");
    return Status::Ok();
}

bool DomainNameByteAllowed(char c) {
    return IsAllowedNameByte(static_cast<unsigned char>(c));
}

// This accepts names that CheckDomainName refuses, such as one containing a blank or '_'. It also
// uses DomainNameCapacity rather than the editor's 90-byte limit.
bool IsSafeDomainDirectoryName(std::string_view name) {
    if (name.empty() || name.size() > DomainNameCapacity || IsDotName(name))
        return false;
    for (const char c : name) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || c == '/' || c == '\\' || c == ':')
            return false;
    }
    return true;
}

Status CheckNewDomainName(const DomainTable& table, std::string_view name) {
    if (table.IsLocalDomain(name))
        return Status::Failure(std::string(DomainMessage::Duplicity));
    return Status::Ok();
}

Status CheckRenamedDomainName(const DomainTable& table, std::string_view oldName,
                              std::string_view newName) {
    if (newName != oldName && table.IndexOf(newName))
        return Status::Failure(std::string(DomainMessage::Duplicity));
    return Status::Ok();
}

Status CheckDomainRecord(int32_t index, const TDomainConfig& record) {
    // The primary domain of any other kind passes. An address made only of blanks counts as empty
    // because of Trim.
    if (index == 0 && record.DomainType() == static_cast<uint8_t>(DomainKind::Standard) &&
        Trim(record.AdminForward()).empty())
        return Status::Failure(std::string(DomainMessage::PrimaryAdmin));
    return Status::Ok();
}

bool IsDottedIPv4(std::string_view text) {
    int parts = 0;
    std::size_t pos = 0;
    while (true) {
        std::size_t digits = 0;
        int value = 0;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && digits < 4) {
            value = value * 10 + (text[pos] - '0');
            ++pos;
            ++digits;
        }
        if (digits == 0 || digits > 3 || value > 255)
            return false;
        if (++parts == 4)
            return pos == text.size();
        if (pos >= text.size() || text[pos] != '.')
            return false;
        ++pos;
    }
}

Status NormaliseDomainBindingList(std::string_view list, std::string& normalised) {
    std::string joined;
    for (const std::string& item : SplitList(list, ';')) {
        if (!IsDottedIPv4(item))
            return Status::Failure("\"" + item + "\" is not an IPv4 address (a.b.c.d)");
        if (!joined.empty())
            joined += ';';
        joined += item;
    }
    // The limit is checked after joining, so separators count. Sixteen 15-character addresses make
    // 16×15+15 = 255 characters and pass; seventeen make 271 and are refused.
    if (joined.size() > 255)
        return Status::Failure("the binding list holds " + std::to_string(joined.size()) +
                               " characters; at most 255 are allowed");
    // `normalised` is only assigned on success, so a refused list leaves the caller's string as it
    // was.
    normalised = std::move(joined);
    return Status::Ok();
}

} // namespace kestrova
