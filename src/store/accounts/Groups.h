#pragma once
// groups.dat and the alias-matching rule.
//
// groups.dat is a text file in the configuration directory. Every line loses
// its comments (the comment rule of configuration lines) and is trimmed; groups are blocks
// separated by empty lines. The first line of a block is the group's name in
// square brackets, compared without regard to case; the lines after it are its
// members. When a name heads more than one block, the first block is the group.
// A member is
//   - an IP pattern: matches a tested address inside the pattern;
//   - "[name]": matches what that group matches;
//   - "{file}": every line of the file is a member (a relative name is taken
//     under the configuration directory);
//   - otherwise an address: "<...>" is reduced to what the brackets hold and a
//     leading "@" is dropped; a member without "@" is compared with the part
//     of the tested text after its "@" (if it has one). A member with one "*"
//     matches a text that starts with the part before the "*" and ends,
//     ignoring case, with the part after it (the two parts must not overlap);
//     any other member must equal the text byte for byte. Tested texts arrive
//     lower-cased from the alias rule, so members are written in lower case.
//
// The file is untrusted: groups that contain themselves, directly or through
// others, and member files that name each other are followed once each, so
// every question ends; a "{file}" that leads outside the configuration
// directory (an absolute path of another machine, "..", a symbolic link) and a
// file larger than its ceiling match nothing.

#include "support/Status.h"

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova {

constexpr std::string_view GroupsFileName = "groups.dat";
constexpr std::size_t MaxGroupsFileBytes = std::size_t{16} << 20;
constexpr std::size_t MaxGroupMemberFileBytes = std::size_t{64} << 20;
// All member files that one AccountGroups object loads together.
constexpr std::size_t MaxGroupMemberFilesTotal = std::size_t{256} << 20;

// An alias item that names a group: "[" first, "]" last, a letter second.
[[nodiscard]] bool IsGroupReference(std::string_view item);

// The groups of one installation. Files are read on first use and kept for
// the object's life, so a listing that tests many accounts reads them once;
// make a new object (or call Reload) to see later changes. One object serves
// one thread at a time.
class AccountGroups {
public:
    // `configDir`: the configuration directory (stored or host form).
    explicit AccountGroups(std::string configDir);

    // Groups from a text instead of groups.dat (tests, fuzzing); member files
    // are still read from the configuration directory.
    static AccountGroups FromText(std::string configDir, std::string_view groupsText);

    // Reads groups.dat now. A missing file is no error (there are no groups);
    // one that cannot be read or exceeds MaxGroupsFileBytes is, and leaves no
    // groups.
    Status Load();
    // Forgets everything read; the next question reads the files again.
    void Reload();

    // Whether `tested` is a member of `group` ("[name]", any case).
    [[nodiscard]] bool IsMember(std::string_view tested, std::string_view group);

    // The names of the groups, lower-cased with their brackets, in file order.
    std::vector<std::string> GroupNames();

private:
    using Lines = std::vector<std::string>;

    void EnsureLoaded();
    void Parse(std::string_view text);
    // The member lines of a "{file}", or nullptr when it matches nothing. `key`
    // receives the resolved host path.
    const Lines* MemberFile(std::string_view storedPath, std::string& key);

    std::string configDir_;
    bool loaded_ = false;
    std::map<std::string, Lines> groups_; // lower-cased "[name]" → members
    std::vector<std::string> order_;
    std::map<std::string, Lines> files_; // host path → member lines (empty: matches nothing)
    std::size_t fileBytes_ = 0;
};

// The alias-matching rule: whether the address text (a local part, or a
// ";"-list of them) matches the account's Alias. Both are trimmed; an empty
// text matches nothing. Both are taken as ";"-lists (a text without ";" is a
// list of one); every item, trimmed and lower-cased, is compared with every
// item of the other list, and an equal pair is a match. Empty items match
// nothing. With `groups`, an item of the account's list that is a group
// reference also matches every address item that is a member of the group.
[[nodiscard]] bool AliasMatches(std::string_view address, std::string_view accountAliases,
                                AccountGroups* groups);

} // namespace kestrova
