#pragma once
// The directory entry that stands for a User account in the shared address
// book: an inetOrgPerson named after the account's first address below the
// user suffix, with the display name split into cn, givenName and sn and one
// mail value per alias. Names and values are UTF-8, as the directory wants
// them; the account's texts are Latin-1.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova {

class TAccountRecord;
struct DirectoryConfig;

struct DirectoryEntry {
    std::string Name;                     // the entry's distinguished name
    std::string Address;                  // the account's first address, the entry's naming value
    std::vector<std::string> ObjectClass; // "inetOrgPerson"
    std::vector<std::string> Cn;
    std::vector<std::string> GivenName; // empty when there is no first word
    std::vector<std::string> Sn;
    std::vector<std::string> Mail;
};

// Escapes a text for use as an attribute value inside a distinguished name:
// ",", "+", "\"", "\\", "<", ">", ";" and "=" get a backslash, as do a
// leading "#" or space and a trailing space; NUL becomes "\00".
std::string EscapeDnValue(std::string_view utf8);

// The base name the domain's entries go below: the user suffix (or the
// suffix when that is empty) with "%s" replaced by the domain name. Empty
// when both are empty.
std::string DirectoryBase(const DirectoryConfig& config, std::string_view domain);

// The entry of a User account of the domain. The naming value (the first
// address) is among the cn values too, as the directory requires of an entry's
// naming attribute; the display name is the first cn value.
DirectoryEntry MakeDirectoryEntry(const TAccountRecord& record, std::string_view domain,
                                  const DirectoryConfig& config);

// The first address of the account: the Alias field up to its first ";" with
// "@" and the domain (Latin-1, as stored).
std::string DirectoryAccountAddress(const TAccountRecord& record, std::string_view domain);

// Whether the bypass list "ldapbypass.dat" (its text) lists the account whose
// first address is `address` in `domain`.
bool DirectoryBypassLists(std::string_view listText, std::string_view address,
                          std::string_view domain);

} // namespace kestrova
