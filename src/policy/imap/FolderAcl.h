#pragma once
// acl.dat, the access rights to the shared folders of one owner account: one
// line per user, user "," name "=" rights { "," name "=" rights }. The rights
// are the IMAP letters l r s w i p c d a, lower case. The lines have no
// escaping, so a user or a name holding "," ";" or "=" is refused rather than
// stored as a line that reads back as something else.

#include "support/Status.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::policy {

// The rights letters in the order the window writes them, with their boxes.
struct AclRight {
    char letter;
    std::string_view caption;
};
inline constexpr std::size_t kAclRightCount = 9;
const std::array<AclRight, kAclRightCount>& AclRights();

// Bit i stands for AclRights()[i]; letters not in the table are ignored.
uint16_t AclRightsMask(std::string_view rights);
// The letters of the set bits in table order.
std::string AclRightsText(uint16_t mask);
// Refuses a rights text holding a letter that is not a right (case ignored).
[[nodiscard]] Status CheckAclRights(std::string_view rights);

// "anyone" (any case) stays; any other text without "@" gets "@" and the
// primary domain; the result is trimmed.
std::string NormaliseAclUser(std::string_view user, std::string_view primaryDomain);

// A user that NormaliseAclUser cannot complete: no "@", not "anyone", and no
// primary domain to add (the domain table is not loaded).
[[nodiscard]] Status CheckAclUser(std::string_view user, std::string_view primaryDomain);

// A user or a shared name that the line format cannot hold: ",", ";", "="
// or a line break. The message names the character.
[[nodiscard]] Status CheckAclField(std::string_view what, std::string_view text);

// The text after one change of one user's entry for one shared name: the
// user's line loses its entry for the name (with one adjoining ","), and
// unless `remove` gets "," name "=" rights at its end; a line left empty by a
// removal goes. Every ";" of the old text is read as ",". `user` is
// normalised here; "/" in the name reads as "\".
std::string EditFolderAclText(std::string_view text, std::string_view name, std::string_view user,
                              bool remove, std::string_view rights, std::string_view primaryDomain);

// The rows of the access control window for one shared name: the user and
// its rights, in file order.
struct AclRow {
    std::string user;
    std::string rights;
    bool operator==(const AclRow&) const = default;
};
std::vector<AclRow> AclRowsFor(std::string_view text, std::string_view name);

} // namespace kestrova::policy
