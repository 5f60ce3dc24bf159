/*
 * Maps each console button tag to one fixed table entry that gives a file, the base directory it
 * sits under, an example file and a hint text, and builds host-side paths from names. FindListFile
 * looks a tag up in that table. ListFilePath joins an entry's file to the ConfigDir or ProgramDir
 * of the given InstallPaths and yields nothing for Account and Dialog entries. The other helpers
 * turn names from account fields, responder settings, the example column or a remote installation
 * into paths or titles. RelativeName decides which names get a directory prefix. ConfigDir and
 * ProgramDir are prefixed directly, with no separator added between directory and file.
 */
#include "store/accounts/ListFileTable.h"

#include "support/PathForm.h"

#include <algorithm>
#include <array>

namespace kestrova {

namespace {

using B = ListFileBase;

// ListFileEntries hands entries out in this order, which is not sorted by tag. FindListFile
// returns the first entry with a tag, so each tag is listed once. Different bypass files share
// "bypass.dat" as their example. An empty example means the editor has no example file to offer.
constexpr std::array kEntries{
    // Files of the account being edited.
    ListFileEntry{1, "", B::Account, "listfile.dat", "Members of the mailing list"},
    ListFileEntry{2, "", B::Account, "", "Join message of the mailing list"},
    ListFileEntry{3, "", B::Account, "variables.dat", "Responder message"},
    ListFileEntry{4, "", B::Account, "", "Expiration notification message"},
    ListFileEntry{5, "", B::Account, "", "Header of the mailing list's messages"},
    ListFileEntry{6, "", B::Account, "", "Footer of the mailing list's messages"},
    ListFileEntry{7, "", B::Account, "", "Help file of the list server"},
    ListFileEntry{8, "default.ini", B::Program, "default.ini", "Account and domain defaults"},
    ListFileEntry{11, "messages.dat", B::Config, "messages.dat", "Welcome messages"},
    ListFileEntry{19, "", B::Dialog, "", "Spam filter of the account"},
    ListFileEntry{22, "", B::Account, "", "Text file of the notification"},
    ListFileEntry{23, "", B::Account, "", "Senders the responder does not answer"},
    ListFileEntry{28, "", B::Dialog, "", "Spam filter of the domain"},
    ListFileEntry{32, "", B::Account, "", "Headers the remote account parses"},
    ListFileEntry{35, "", B::Account, "", "Lists of the list server"},
    ListFileEntry{37, "", B::Account, "", "Domain name conversions of the remote account"},
    ListFileEntry{38, "", B::Account, "redirect.dat", "Address routing of the remote account"},
    ListFileEntry{40, "", B::Account, "", "Allowed subscribers of the mailing list"},
    ListFileEntry{41, "", B::Account, "", "Leave message of the mailing list"},
    ListFileEntry{51, "groups.dat", B::Config, "groups.dat", "Groups of addresses"},
    ListFileEntry{54, "", B::Account, "", "Mailboxes of the spam administrator"},
    // Global lists.
    ListFileEntry{9, "interval.dat", B::Config, "interval.dat", "Intervals"},
    ListFileEntry{10, "filter.dat", B::Dialog, "", "Antispam filter"},
    ListFileEntry{12, "headerconvert.dat", B::Config, "headerconvert.dat", "Header conversions"},
    ListFileEntry{13, "diskquot.dat", B::Config, "diskquot.dat", "Disk quotas"},
    ListFileEntry{14, "rbl.dat", B::Config, "rbl.dat", "Blacklist servers"},
    ListFileEntry{15, "tags.dat", B::Dialog, "", "Tags"},
    ListFileEntry{16, "policy.txt", B::Config, "policy.txt", "Policy text"},
    ListFileEntry{17, "relay.dat", B::Config, "relay.dat", "Relay addresses"},
    ListFileEntry{18, "diskspace.dat", B::Config, "diskspace.dat", "Disk space monitor"},
    ListFileEntry{20, "redirect.dat", B::Config, "redirect.dat", "Redirections"},
    ListFileEntry{21, "demand.dat", B::Config, "demand.dat", "Dial on demand"},
    ListFileEntry{24, "gabypass.dat", B::Config, "bypass.dat", "Bypass list"},
    ListFileEntry{25, "cfbypass.dat", B::Config, "bypass.dat", "Content filter bypass list"},
    ListFileEntry{26, "rblbypass.dat", B::Config, "bypass.dat", "Blacklist bypass list"},
    ListFileEntry{27, "dabypass.dat", B::Config, "bypass.dat", "Bypass list"},
    ListFileEntry{29, "staticfilters.dat", B::Config, "staticfilters.dat", "Static filters"},
    ListFileEntry{30, "tarpitbypass.dat", B::Config, "bypass.dat", "Tarpitting bypass list"},
    ListFileEntry{31, "ldap\\slapd.conf", B::Program, "", "Directory server configuration"},
    ListFileEntry{33, "servertitle.dat", B::Config, "servertitle.dat", "Server titles"},
    ListFileEntry{34, "staticbypass.dat", B::Config, "bypass.dat", "Static filter bypass list"},
    ListFileEntry{36, "heloehlo.dat", B::Config, "heloehlo.dat", "HELO/EHLO names"},
    ListFileEntry{39, "daytimeservers.dat", B::Config, "daytimeservers.dat", "Time servers"},
    ListFileEntry{42, "policy.dat", B::Config, "policy.dat", "Policies"},
    ListFileEntry{43, "domainshield.dat", B::Config, "domainshield.dat", "Domain IP shielding"},
    ListFileEntry{44, "cert.dat", B::Program, "cert.dat", "Certificates"},
    ListFileEntry{45, "IMServices.dat", B::Config, "IMServices.dat", "Instant messaging services"},
    ListFileEntry{46, "IMHosts.dat", B::Config, "IMHosts.dat", "Instant messaging hosts"},
    ListFileEntry{47, "db.ini", B::Program, "db.ini", "Database settings"},
    ListFileEntry{48, "ldapbypass.dat", B::Config, "bypass.dat", "Directory bypass list"},
    ListFileEntry{49, "webserver.cfg", B::Config, "webserver.cfg", "Web server settings"},
    ListFileEntry{50, "", B::Dialog, "", "Digital certificates"},
    ListFileEntry{52, "spambypass.dat", B::ProgramSpam, "bypass.dat", "Spam engine bypass list"},
    ListFileEntry{53, "", B::Dialog, "", "Spam engine"},
    ListFileEntry{55, "bind.dat", B::Config, "bind.dat", "Bindings"},
    ListFileEntry{56, "tunnel.dat", B::Config, "tunnel.dat", "Tunnels"},
    ListFileEntry{57, "strings.dat", B::Config, "strings.dat", "Strings"},
    ListFileEntry{58, "rdnsbypass.dat", B::Config, "bypass.dat", "Reverse DNS bypass list"},
    ListFileEntry{59, "mxbypass.dat", B::Config, "bypass.dat", "MX check bypass list"},
    ListFileEntry{60, "spamqueue.dat", B::ProgramSpam, "spamqueue.dat", "Spam queue"},
    ListFileEntry{61, "path.cfg", B::Program, "path.cfg", "Directories of the installation"},
};

// A name is relative when it has no ':' anywhere and starts with neither two backslashes nor '/'.
// For example, "lists\\a.dat" is relative, while "C:\\a.dat" and "\\\\host\\a.dat" are not.
bool RelativeName(std::string_view name) {
    return name.find(':') == std::string_view::npos && name.rfind("\\\\", 0) != 0 &&
           name.rfind('/', 0) != 0;
}

} // namespace

// The span views the static table, so it stays valid for the whole run.
std::span<const ListFileEntry> ListFileEntries() {
    return kEntries;
}

const ListFileEntry* FindListFile(int tag) {
    const auto it = std::find_if(kEntries.begin(), kEntries.end(),
                                 [tag](const ListFileEntry& e) { return e.tag == tag; });
    // Gives a null pointer for any tag the table lacks, such as 0 or 62.
    return it == kEntries.end() ? nullptr : &*it;
}

// Only the three directory bases produce a path. Account entries are named by the account editor's
// fields and Dialog entries are edited elsewhere, so both fall through to nullopt.
std::optional<std::string> ListFilePath(const InstallPaths& paths, const ListFileEntry& entry) {
    switch (entry.base) {
    case ListFileBase::Config:
        return paths.ConfigDir + std::string(entry.file);
    case ListFileBase::Program:
        return paths.ProgramDir + std::string(entry.file);
    case ListFileBase::ProgramSpam:
        // A ProgramSpam entry such as "spambypass.dat" becomes ProgramDir +
        // "Spam\\spambypass.dat".
        return paths.ProgramDir + "Spam\\" + std::string(entry.file);
    case ListFileBase::Account:
    case ListFileBase::Dialog:
        break;
    }
    return std::nullopt;
}

// RelativeName tests the name as given, not its stored form. Both branches then use the stored
// form, either below ConfigDir or mapped by StoredPathOnThisMachine.
std::string ConfigRelativePath(const InstallPaths& paths, std::string_view name) {
    const std::string stored = ToStoredPath(name);
    return RelativeName(name) ? paths.ConfigDir + stored : StoredPathOnThisMachine(paths, stored);
}

std::string ResponderFilePath(const InstallPaths& paths, std::string_view domain,
                              std::string_view name) {
    // A name that is not relative ignores the domain and its autoresp folder entirely.
    if (!RelativeName(name))
        return StoredPathOnThisMachine(paths, ToStoredPath(name));
    // With domain "example.com" and name "a.txt", the result is ConfigDir +
    // "example.com\\autoresp\\" + the stored form of "a.txt".
    return paths.ConfigDir + std::string(domain) + "\\autoresp\\" + ToStoredPath(name);
}

std::string ExampleFilePath(const InstallPaths& paths, std::string_view exampleName) {
    // A backslash anywhere or a leading '/' leaves the name unchanged. Unlike RelativeName, a ':'
    // by itself does not count here.
    if (exampleName.find('\\') != std::string_view::npos || exampleName.rfind('/', 0) == 0)
        return std::string(exampleName);
    return paths.ProgramDir + "examples\\" + std::string(exampleName);
}

// An empty encoded name gives an empty title.
std::string RemoteFileTitle(std::string_view encodedName) {
    if (encodedName.empty())
        return {};
    // The leading digit picks the prefix and is dropped, so "1users.cfg" becomes the configuration
    // prefix followed by "users.cfg".
    if (encodedName[0] == '1')
        return "Velto\\Config\\" + std::string(encodedName.substr(1));
    if (encodedName[0] == '2')
        return "Velto\\" + std::string(encodedName.substr(1));
    // Any other first character keeps the whole name, that character included.
    return std::string(encodedName);
}

} // namespace kestrova
