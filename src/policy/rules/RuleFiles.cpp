/*
 * Works out where the rule lists of the installation, a domain and an account are stored, and
 * checks that account rule files stay inside the mail directory. RealPrefix and Below serve
 * AccountPolicyDirectory, which compares the mailbox against the mail directory twice: once as
 * spelled and once after resolving symbolic links. ImapRuleFolders builds on
 * AccountPolicyDirectory and adds the shared folders read from this machine's configuration.
 */
#include "policy/rules/RuleFiles.h"

#include "policy/imap/SharedFolders.h"
#include "store/files/ConfigFileAccess.h"
#include "store/install/Installation.h"
#include "store/settings/SettingsFields.h"
#include "support/PathForm.h"
#include "support/Strings.h"

#include <climits>
#include <cstdlib>

namespace kestrova::policy {

namespace {

// The real path of the longest existing leading part of `host`, with the
// rest appended; symbolic links on the existing part are followed.
std::string RealPrefix(std::string host) {
    // Holds the path parts that could not be resolved yet, each with its leading "/", in their
    // original order.
    std::string rest;
    while (!host.empty()) {
        char buffer[PATH_MAX];
        if (::realpath(host.c_str(), buffer))
            return std::string(buffer) + rest;
        // The search starts two characters before the end so that a trailing "/" is skipped.
        // Example: with only "/a" existing, "/a/b/c" becomes host "/a/b" with rest "/c", then host
        // "/a" with rest "/b/c", and the result is the resolved "/a" followed by "/b/c".
        const std::size_t slash = host.find_last_of('/', host.size() > 1 ? host.size() - 2 : 0);
        // A relative path with no "/" left cannot be shortened, so it is returned as it stands.
        if (slash == std::string::npos)
            break;
        rest = host.substr(slash) + rest;
        // A slash at position 0 keeps the root "/" rather than an empty host.
        host.resize(slash == 0 ? 1 : slash);
    }
    return host + rest;
}

// Both sides get a trailing "/" before comparing, so "/mail2" is not below "/mail", while "/mail"
// counts as below itself.
bool Below(const std::string& path, const std::string& base) {
    const std::string b = base.empty() || base.back() == '/' ? base : base + "/";
    const std::string p = path.empty() || path.back() == '/' ? path : path + "/";
    return p.size() >= b.size() && p.compare(0, b.size(), b) == 0;
}

} // namespace

std::string GlobalFilterPath(const Installation& installation) {
    return installation.Paths().ConfigFile(kFilterFileName);
}

StoreResult<std::string> DomainFilterPath(const Installation& installation,
                                          std::string_view domain) {
    const std::string name = Trim(domain);
    // Refusing separators, colons, "." and ".." keeps the result as one directory directly under
    // the configuration directory.
    if (name.empty() || name == "." || name == ".." ||
        name.find_first_of("\\/:") != std::string::npos)
        return Status::Failure("\"" + name + "\" is not a domain name.");
    // The name and the file name are joined with "\", because the result is a stored-form path.
    // For example, "example.org" becomes ConfigDir + "example.org\filter.dat".
    return installation.Paths().ConfigDir + name + "\\" + std::string(kFilterFileName);
}

StoreResult<std::string> AccountPolicyDirectory(const Installation& installation,
                                                const TAccountRecord& record) {
    const std::optional<std::string> mailbox = MailboxDirectory(installation, record);
    if (!mailbox)
        return Status::Failure("The account has no mailbox directory of this installation.");
    std::string mail;
    if (!SettingsDirectory(installation.Paths(), installation.Settings(),
                           SettingsOffset::MailDirectory, mail))
        return Status::Failure("The installation's mail directory cannot be found.");
    const std::string hostMailbox = ToHostPath(*mailbox);
    const std::string hostMail = ToHostPath(mail);
    // Both checks must pass. The spelling check catches "..", and the real-path check catches a
    // symbolic link that leads out of the mail directory.
    if (!Below(hostMailbox, hostMail) || !Below(RealPrefix(hostMailbox), RealPrefix(hostMail)))
        return Status::Failure("The account's mailbox directory " + *mailbox +
                               " lies outside the mail directory; its rule files are not "
                               "touched.");
    // The stored-form path is returned, not the host form that was checked.
    return *mailbox;
}

StoreResult<std::vector<std::string>>
ImapRuleFolders(Installation& installation, StoreAccess& store, const TAccountRecord& record) {
    const auto dir = AccountPolicyDirectory(installation, record);
    if (!dir)
        return dir.status();
    std::string list = ListAccountFolders(ToHostPath(*dir));
    LocalConfigFiles files(installation);
    const auto shared =
        files.ReadWholeFile(installation.Paths().ConfigFile(kSharedFoldersFileName));
    // If the shared-folders file cannot be read, the error is ignored and only the account's own
    // folders are listed.
    if (shared)
        list += ListSharedFolders(installation, store, *shared);
    return SplitList(list, ';');
}

} // namespace kestrova::policy
