#pragma once
// The rules a domain name and a domain's settings must pass before they are
// stored: the checks of the console's domain editor, with its fixed messages,
// shared by the console and kestrova-admin. A domain name also names the
// domain's directory below the configuration directory, so a name that would
// leave that directory is refused here and by every file operation.

#include "store/domains/DomainConfig.h"
#include "support/Status.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrova {

class DomainTable;

namespace DomainMessage {
inline constexpr std::string_view NameEmpty = "Please, check the domain name. It must be filled.";
inline constexpr std::string_view NameCharacters =
    "Please, check the entered characters. Some of the characters are not allowed.";
inline constexpr std::string_view PrimaryAdmin =
    "Please, check the primary domain administrator email address. It must be filled.";
inline constexpr std::string_view Duplicity = "Please, check the domain for duplicity.";
} // namespace DomainMessage

// The longest name the domain editor takes (the table could hold 91).
constexpr std::size_t DomainNameEditLimit = 90;

// The editor's check of a typed name, in its order: not empty; only letters,
// digits, "-", ".", "[", "]" and bytes of 127 and above (the editor turns
// blanks into "_", which this refuses, so a name with a blank is refused with
// the characters message); at most 90 characters; and not "." or "..", which
// would name the configuration directory or its parent.
Status CheckDomainName(std::string_view name);
// Whether CheckDomainName lets this byte stand in a domain name.
bool DomainNameByteAllowed(char c);

// Whether a name, from wherever it came, can name a directory below the
// configuration directory: not empty, at most 91 characters, not "." or "..",
// and without "/", "\", ":" or control characters.
bool IsSafeDomainDirectoryName(std::string_view name);

// A new domain must not be served already (ignoring case).
Status CheckNewDomainName(const DomainTable& table, std::string_view name);

// A changed name must not collide with a served domain, ignoring case, so a
// change of letter case alone collides too. An unchanged name passes.
Status CheckRenamedDomainName(const DomainTable& table, std::string_view oldName,
                              std::string_view newName);

// The record check of the editor's save: the primary domain (index 0) of type
// Standard needs the administrator's address.
Status CheckDomainRecord(int32_t index, const TDomainConfig& record);

// A binding list as kestrova-admin takes it: ";"-separated dotted IPv4
// addresses (blanks around them and empty items are dropped), at most 255
// characters in all. On success `normalised` holds the list joined with ";";
// an empty list clears the bindings.
Status NormaliseDomainBindingList(std::string_view list, std::string& normalised);

// "a.b.c.d" with each part a decimal number from 0 to 255 of one to three digits.
bool IsDottedIPv4(std::string_view text);

} // namespace kestrova
