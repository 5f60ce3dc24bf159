/*
 * Reads and writes the lines of the shared folder list, maps a public name to its owner's
 * directory on disk, and lists folders by walking the directories. ResolveSharedFolder scans the
 * lines in order and gives each one a public name: the line's own, else the first field of the
 * owner's name comment, else a user account's username. The first line whose name matches decides.
 * Its directory is the owner's mailbox directory from OwnerMailboxDirectory plus the line's
 * folder, a user's IMAP delivery folder, or "inbox". ListSharedFolders resolves each line through
 * ResolveSharedFolder and walks the result with ListBelow.
 */
#include "policy/imap/SharedFolders.h"

#include "policy/schedule/ScheduleListText.h"
#include "store/install/Installation.h"
#include "store/install/StoreAccess.h"
#include "store/settings/CommentRule.h"
#include "store/settings/SettingsFields.h"
#include "support/FileSystem.h"
#include "support/PathForm.h"
#include "support/Strings.h"

#include <algorithm>
#include <dirent.h>
#include <sys/stat.h>

namespace kestrova::policy {

SharedFolder ReadSharedFolder(std::string_view line) {
    SharedFolder folder;
    // Without a "\" the whole first field is the account and the folder stays empty.
    // "ann\Team\Docs;Docs;x" gives account "ann" and folder "Team\Docs".
    const std::string first = GetField(line, 0, ';');
    const std::size_t slash = first.find('\\');
    folder.account = Trim(first.substr(0, slash));
    if (slash != std::string::npos)
        folder.folder = Trim(first.substr(slash + 1));
    folder.name = GetField(line, 1, ';');
    folder.domain = GetField(line, 2, ';');
    return folder;
}

namespace {

Status Refuse(std::string_view what, char c) {
    return Status::Failure(std::string(what) + " must not hold the character \"" +
                           std::string(1, c) + "\": the shared folder list cannot store it.");
}

Status CheckField(std::string_view what, std::string_view text, std::string_view refused) {
    // The first refused character met is the one the message names.
    for (const char c : text)
        if (refused.find(c) != std::string_view::npos)
            return Refuse(what, c);
    if (HoldsLineBreak(text))
        return Status::Failure(std::string(what) + " must be one line.");
    return Status::Ok();
}

} // namespace

Status WriteSharedFolder(const SharedFolder& folder, std::string& line) {
    const std::string account = Trim(folder.account);
    const std::string name = Trim(folder.name);
    // Emptiness is checked on the trimmed account and name before their characters. Folder and
    // domain are checked as given and trimmed only when written.
    if (account.empty())
        return Status::Failure("The shared folder needs an IMAP account.");
    if (name.empty())
        return Status::Failure("The shared folder needs a name.");
    // The account refuses "\" and "/" because ReadSharedFolder ends the account at the first "\".
    if (Status s = CheckField("The IMAP account", account, ";,\\/"); !s)
        return s;
    if (Status s = CheckField("The IMAP folder", folder.folder, ";,"); !s)
        return s;
    if (Status s = CheckField("The name", name, ";,=\\/"); !s)
        return s;
    if (Status s = CheckField("The domain", folder.domain, ";,"); !s)
        return s;
    line = account;
    // The "\" is written only for a folder that is not blank. An empty domain still leaves the
    // trailing ";", as in "ann;Docs;".
    if (!Trim(folder.folder).empty())
        line += "\\" + Trim(folder.folder);
    line += ";" + name + ";" + Trim(folder.domain);
    return Status::Ok();
}

StoreResult<std::string> OwnerMailboxDirectory(Installation& installation, StoreAccess& store,
                                               std::string_view owner) {
    const auto found = store.FindAccount(owner, true);
    // A failed lookup, a missing account, or an account without a mailbox directory all fall back
    // to building the path.
    if (found.ok() && found->has_value()) {
        if (const auto dir = MailboxDirectory(installation, (*found)->record))
            return *dir;
    }
    std::string mail;
    if (!SettingsDirectory(installation.Paths(), installation.Settings(),
                           SettingsOffset::MailDirectory, mail))
        return Status::Failure("The installation's mail directory cannot be found.");
    const std::string address = Trim(owner);
    const std::size_t at = address.find('@');
    const std::string local = address.substr(0, at);
    const std::string domain =
        at == std::string::npos ? installation.Domains().GetDomainName(0) : address.substr(at + 1);
    // Refusing "..", "\" and "/" in either part keeps the path inside the mail directory. "ann"
    // with "x.org" at index 0 gives mail + "x.org\ann\".
    if (local.empty() || domain.empty() || local == ".." || domain == ".." ||
        (local + domain).find_first_of("\\/") != std::string::npos)
        return Status::Failure("\"" + address + "\" is not an account address.");
    return mail + domain + "\\" + local + "\\";
}

namespace {

// hasFolder tells "ann\" (an explicit empty folder, which resolves to inbox) apart from "ann" (a
// user account's IMAP delivery folder).
struct ResolvedLine {
    std::string account;
    std::string folder;
    bool hasFolder = false;
    std::string name;
};

// A line as the server resolves it: comment rule, "," for ";", "/" for "\".
ResolvedLine ReadForResolving(std::string_view raw) {
    std::string line = Trim(ApplyCommentRule(raw));
    std::replace(line.begin(), line.end(), ',', ';');
    std::replace(line.begin(), line.end(), '/', '\\');
    ResolvedLine r;
    const std::string first = GetField(line, 0, ';');
    const std::size_t slash = first.find('\\');
    r.account = Trim(first.substr(0, slash));
    if (slash != std::string::npos) {
        r.hasFolder = true;
        r.folder = Trim(first.substr(slash + 1));
    }
    r.name = GetField(line, 1, ';');
    return r;
}

bool ClimbsOut(std::string_view path) {
    // Only a whole ".." level counts; "a..b" does not.
    for (const std::string& part : SplitList(path, '\\'))
        if (part == "..")
            return true;
    return false;
}

} // namespace

std::string ResolveSharedFolder(Installation& installation, StoreAccess& store,
                                std::string_view sharedText, std::string_view path, bool create) {
    std::string full(path);
    // "Team/Docs" splits into name "Team" and subfolder "Docs". A subfolder with a ".." level is
    // refused before any line is read.
    std::replace(full.begin(), full.end(), '/', '\\');
    const std::size_t slash = full.find('\\');
    const std::string name = Trim(full.substr(0, slash));
    const std::string sub = slash == std::string::npos ? "" : Trim(full.substr(slash + 1));
    if (name.empty() || ClimbsOut(sub))
        return {};
    for (const std::string& raw : SplitTextLines(sharedText)) {
        const ResolvedLine line = ReadForResolving(raw);
        // Blank and comment-only lines have no account.
        if (line.account.empty())
            continue;
        std::string lineName = line.name;
        std::optional<FoundAccount> owner;
        // A store error is treated like a missing owner.
        if (const auto found = store.FindAccount(line.account, true); found.ok())
            owner = *found;
        // A line without a public name is known by the first ";" field of the owner's name
        // comment, or, for a user account, by its username.
        if (lineName.empty() && owner) {
            lineName = Trim(GetField(owner->record.NameComment(), 0, ';'));
            if (lineName.empty() && owner->record.Kind() == AccountKindCode::User)
                lineName = Trim(owner->record.User().Username());
        }
        if (!SameText(lineName, name))
            continue;
        // The first line whose name matches, ignoring case, decides. A missing owner or mailbox
        // ends the search empty instead of trying later lines.
        if (!owner)
            return {};
        const auto mailbox = OwnerMailboxDirectory(installation, store, line.account);
        if (!mailbox)
            return {};
        std::string folder = line.hasFolder ? line.folder
                             : owner->record.Kind() == AccountKindCode::User
                                 ? owner->record.User().IMAPDelivery()
                                 : std::string();
        // The folder is cut at ";" and to 63 characters before trimming, then refused if it climbs
        // out.
        folder = folder.substr(0, folder.find(';')).substr(0, 63);
        folder = Trim(folder);
        if (ClimbsOut(folder))
            return {};
        std::string dir = *mailbox + (folder.empty() ? std::string("inbox") : folder) + "\\";
        // A subfolder path is returned as it is, neither created nor checked on disk.
        if (!sub.empty())
            return dir + sub + "\\";
        // Only the shared folder itself is created, in host form.
        if (create)
            ForceDirectories(ToHostPath(dir));
        return dir;
    }
    return {};
}

namespace {

void ListBelow(const std::string& hostDir, const std::string& prefix, std::string& out) {
    DIR* dir = ::opendir(hostDir.c_str());
    // A directory that cannot be opened adds nothing. lstat does not follow links, so a symbolic
    // link to a directory is not S_ISDIR and is skipped, which also keeps the recursion from
    // walking through links.
    if (!dir)
        return;
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.empty() || name[0] == '.' || name[0] == '~')
            continue;
        struct stat st {};
        if (::lstat((hostDir + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            names.push_back(name);
    }
    ::closedir(dir);
    // Sorting gives a stable, depth-first order with parents first. With "b" and "a\c" below
    // prefix P, the output is "P\a;P\a\c;P\b;".
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        out += prefix + "\\" + name + ";";
        ListBelow(hostDir + "/" + name, prefix + "\\" + name, out);
    }
}

} // namespace

std::string ListAccountFolders(const std::string& hostMailboxDirectory) {
    std::string host = hostMailboxDirectory;
    // Trailing "/" are dropped, but a lone "/" stays.
    while (host.size() > 1 && host.back() == '/')
        host.pop_back();
    std::string all;
    ListBelow(host, "", all);
    // ListBelow names each folder "\" + path; the account's own have no prefix.
    std::string out;
    for (const std::string& item : SplitList(all, ';')) {
        // The empty prefix leaves a leading "\" on each item. Dropping it and skipping exactly
        // "inbox" turns "\inbox;\inbox\Old;\Work;" into "inbox\Old;Work;".
        const std::string name = item.substr(1);
        if (SameText(name, "inbox"))
            continue;
        out += name + ";";
    }
    return out;
}

std::string ListSharedFolders(Installation& installation, StoreAccess& store,
                              std::string_view sharedText) {
    std::string out;
    for (const std::string& raw : SplitTextLines(sharedText)) {
        const std::string cleaned = Trim(ApplyCommentRule(raw));
        if (cleaned.empty())
            continue;
        // Only the line's explicit name is used, so a line that relies on the owner's name comment
        // lists nothing. The name is resolved against the whole text, so when names repeat the
        // first matching line decides. The default create makes any missing shared directory.
        std::string name = ReadForResolving(cleaned).name;
        const std::string dir = ResolveSharedFolder(installation, store, sharedText, name);
        if (name.empty() || dir.empty())
            continue;
        if (!SameText(name, "inbox"))
            out += name + ";";
        std::string host = ToHostPath(dir);
        while (host.size() > 1 && host.back() == '/')
            host.pop_back();
        ListBelow(host, name, out);
    }
    return out;
}

} // namespace kestrova::policy
