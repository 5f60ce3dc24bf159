/*
 * Parses groups.dat into blocks of member lines keyed by lower-cased name, and answers whether a
 * tested text belongs to a group by walking nested groups and member files with visited sets.
 * AccountGroups loads lazily: GroupNames and IsMember call EnsureLoaded, which reads groups.dat
 * once until Reload clears everything, including cached member files and their byte budget.
 * AliasMatches tries plain equality of lower-cased alias items first and asks the groups only when
 * no pair is equal.
 */
#include "store/accounts/Groups.h"

#include "store/accounts/AccountFile.h"
#include "store/settings/CommentRule.h"
#include "store/settings/IpPatterns.h"
#include "support/FileSystem.h"
#include "support/PathForm.h"
#include "support/Strings.h"

#include <algorithm>
#include <set>

namespace kestrova {

namespace {

// ASCII letters plus Latin-1 bytes from 0xC0 up, leaving out 0xD7 and 0xF7, which are the
// multiplication and division signs.
bool IsLetter(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
           (c >= 0xC0 && c != 0xD7 && c != 0xF7);
}

// Needing two bytes keeps a lone "[" from counting as both its own opening and closing bracket.
bool IsBracketed(std::string_view text, char open, char close) {
    return text.size() >= 2 && text.front() == open && text.back() == close;
}

// The items of a ";"-list, trimmed and lower-cased, without empty items.
std::vector<std::string> LowerItems(std::string_view list) {
    std::vector<std::string> items = SplitList(list, ';');
    for (std::string& item : items)
        item = LowerCase(item);
    return items;
}

// The non-empty lines of a text with their comments removed.
std::vector<std::string> CleanLines(std::string_view text) {
    std::vector<std::string> lines;
    for (const std::string& line : SplitTextLines(text)) {
        std::string clean = ApplyCommentRule(line);
        if (!clean.empty())
            lines.push_back(std::move(clean));
    }
    return lines;
}

// An address member against the tested text.
bool AddressMemberMatches(std::string_view tested, std::string_view member) {
    std::string_view bare = member;
    // A "<" without a matching ">" keeps everything after the "<", because substr with npos runs
    // to the end.
    if (const std::size_t open = bare.find('<'); open != std::string_view::npos) {
        bare.remove_prefix(open + 1);
        bare = bare.substr(0, bare.find('>'));
    }
    std::string address = Trim(bare);
    // Dropping a leading "@" turns "@example.org" into a member without "@", which is then
    // compared with the domain part of the tested text.
    if (!address.empty() && address.front() == '@')
        address.erase(0, 1);
    if (address.empty())
        return false;
    std::string_view text = tested;
    // A tested text without "@" is compared whole against such a member.
    if (address.find('@') == std::string::npos) {
        if (const std::size_t at = text.find('@'); at != std::string_view::npos)
            text.remove_prefix(at + 1);
    }
    if (std::count(address.begin(), address.end(), '*') == 1) {
        const std::size_t star = address.find('*');
        const std::string_view prefix = std::string_view(address).substr(0, star);
        const std::string_view suffix = std::string_view(address).substr(star + 1);
        return text.size() >= prefix.size() + suffix.size() && text.starts_with(prefix) &&
               SameText(text.substr(text.size() - suffix.size()), suffix);
    }
    // Members with no "*" or with several compare byte for byte.
    return text == address;
}

} // namespace

// Needing three bytes means "[]" is never a group reference.
bool IsGroupReference(std::string_view item) {
    return item.size() >= 3 && item.front() == '[' && item.back() == ']' &&
           IsLetter(static_cast<unsigned char>(item[1]));
}

AccountGroups::AccountGroups(std::string configDir) : configDir_(std::move(configDir)) {}

AccountGroups AccountGroups::FromText(std::string configDir, std::string_view groupsText) {
    AccountGroups groups(std::move(configDir));
    groups.Parse(groupsText);
    // Setting loaded_ stops EnsureLoaded from replacing these groups with groups.dat.
    groups.loaded_ = true;
    return groups;
}

Status AccountGroups::Load() {
    groups_.clear();
    order_.clear();
    // loaded_ is set before any early return, so a failed load is not retried on each question;
    // only Reload brings the read back.
    loaded_ = true;
    if (configDir_.empty())
        return Status::Ok(); // no configuration directory: no groups
    std::string path = configDir_;
    if (!path.empty() && path.back() != '\\' && path.back() != '/')
        path.push_back('\\');
    path += GroupsFileName;
    if (!PathExists(path))
        return Status::Ok();
    // The size is checked before the read and again after it, because the file can grow in
    // between. Asking for one byte past the ceiling is how the second check detects that growth.
    if (static_cast<std::size_t>(FileSizeOf(path)) > MaxGroupsFileBytes)
        return Status::Failure(path + " is larger than " + std::to_string(MaxGroupsFileBytes) +
                               " bytes; its groups are ignored");
    std::string text;
    if (const int error = ReadRegularFile(path, MaxGroupsFileBytes + 1, text); error != 0)
        return Status::Failure(FileReadProblem(path, error) + "; its groups are ignored");
    if (text.size() > MaxGroupsFileBytes)
        return Status::Failure(path + " is larger than " + std::to_string(MaxGroupsFileBytes) +
                               " bytes; its groups are ignored");
    Parse(text);
    return Status::Ok();
}

// Unlike Load, this also drops cached member files and resets the byte budget, and it reads
// nothing until the next question.
void AccountGroups::Reload() {
    loaded_ = false;
    groups_.clear();
    order_.clear();
    files_.clear();
    fileBytes_ = 0;
}

void AccountGroups::EnsureLoaded() {
    if (!loaded_)
        (void)Load(); // a file that cannot be read leaves no groups
}

void AccountGroups::Parse(std::string_view text) {
    groups_.clear();
    order_.clear();
    Lines* current = nullptr;
    bool inBlock = false;
    for (const std::string& line : SplitTextLines(text)) {
        std::string clean = ApplyCommentRule(line);
        if (clean.empty()) {
            inBlock = false;
            current = nullptr;
            continue;
        }
        if (!inBlock) {
            inBlock = true;
            // The name line is not checked for brackets. A later block reusing the name leaves
            // current null, so its lines are dropped.
            std::string name = LowerCase(clean);
            const auto [it, fresh] = groups_.try_emplace(name);
            current = fresh ? &it->second : nullptr; // the first block of a name is the group
            if (fresh)
                order_.push_back(std::move(name));
            continue;
        }
        if (current)
            current->push_back(std::move(clean));
    }
}

std::vector<std::string> AccountGroups::GroupNames() {
    EnsureLoaded();
    return order_;
}

const AccountGroups::Lines* AccountGroups::MemberFile(std::string_view storedPath,
                                                      std::string& key) {
    const auto host = ResolveInsideDirectory(configDir_, storedPath);
    if (!host)
        return nullptr;
    key = *host;
    if (const auto it = files_.find(key); it != files_.end())
        return &it->second;
    // The entry is created before reading, so an unreadable, oversized or over-budget file is
    // cached as empty and never read again.
    Lines& lines = files_[key];
    if (fileBytes_ < MaxGroupMemberFilesTotal) {
        // Example: with 250 MiB already loaded, the ceiling is 6 MiB. An oversized file adds
        // nothing to fileBytes_.
        const std::size_t ceiling =
            std::min(MaxGroupMemberFileBytes, MaxGroupMemberFilesTotal - fileBytes_);
        const auto text = ReadFileBytes(key, ceiling + 1);
        if (text && text->size() <= ceiling) {
            fileBytes_ += text->size();
            lines = CleanLines(*text);
        }
    }
    return &lines;
}

bool AccountGroups::IsMember(std::string_view tested, std::string_view group) {
    EnsureLoaded();
    const std::string start = LowerCase(Trim(group));
    const auto first = groups_.find(start);
    if (first == groups_.end())
        return false;
    // Every group and member file is visited once, whatever refers to it, so
    // cycles end and shared subgroups are not tested twice. Membership is the
    // same whichever path reaches a member, so the order of the walk does not
    // change the answer.
    std::set<std::string> seenGroups{start};
    std::set<std::string> seenFiles;
    // A stack of member lists still to scan. Any match returns at once, whatever remains.
    std::vector<const Lines*> pending{&first->second};
    while (!pending.empty()) {
        const Lines* members = pending.back();
        pending.pop_back();
        for (const std::string& member : *members) {
            // IP patterns are tested first, so such a member never reaches the bracket or address
            // rules.
            if (IsIPPattern(member)) {
                if (MatchesIPPattern(tested, member))
                    return true;
                continue;
            }
            // Any bracketed text counts as a group name here. A name with no block is skipped
            // silently.
            if (IsBracketed(member, '[', ']')) {
                std::string name = LowerCase(member);
                if (!seenGroups.insert(name).second)
                    continue;
                if (const auto it = groups_.find(name); it != groups_.end())
                    pending.push_back(&it->second);
                continue;
            }
            if (IsBracketed(member, '{', '}')) {
                std::string key;
                const Lines* lines = MemberFile(Trim(member.substr(1, member.size() - 2)), key);
                // Files are deduplicated by their resolved host path, so two spellings of one file
                // are scanned once.
                if (lines && seenFiles.insert(key).second)
                    pending.push_back(lines);
                continue;
            }
            if (AddressMemberMatches(tested, member))
                return true;
        }
    }
    return false;
}

bool AliasMatches(std::string_view address, std::string_view accountAliases,
                  AccountGroups* groups) {
    const std::string given = Trim(address);
    const std::string account = Trim(accountAliases);
    if (given.empty() || account.empty())
        return false;
    // LowerItems drops empty items, so "a;;b" holds two items.
    const std::vector<std::string> wanted = LowerItems(given);
    const std::vector<std::string> held = LowerItems(account);
    for (const std::string& item : held) {
        if (std::find(wanted.begin(), wanted.end(), item) != wanted.end())
            return true;
    }
    if (!groups)
        return false;
    for (const std::string& item : held) {
        // Only the account's group references are expanded. Each wanted item, already lower-cased,
        // is tested as a member.
        if (!IsGroupReference(item))
            continue;
        for (const std::string& candidate : wanted) {
            if (groups->IsMember(candidate, item))
                return true;
        }
    }
    return false;
}

} // namespace kestrova
