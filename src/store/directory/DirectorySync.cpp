/*
 * Mirrors User accounts into the LDAP directory. For one account, MirrorAccountToDirectory (the
 * account-change hook set by InstallDirectorySync) reads the configuration, skips bypassed
 * accounts, opens a session (connect and bind as the root DN), sends one change and closes the
 * session. For all accounts, PlanDirectorySync lists the store and searches each distinct base to
 * build Add, Change and optional Remove items; ApplyDirectoryPlan then sends them, while
 * CompleteUserSynchronization only adds missing entries. Directory traffic happens under
 * StoreLock::DirectorySync, and failures go to WriteDirectoryLog.
 */
#include "store/directory/DirectorySync.h"

#include "store/accounts/AccountOperations.h"
#include "store/accounts/AccountRecord.h"
#include "store/directory/DirectoryConfig.h"
#include "store/directory/LdapClient.h"
#include "store/install/Installation.h"
#include "store/settings/SettingsFields.h"
#include "support/FileSystem.h"
#include "support/LockTable.h"
#include "support/PathForm.h"
#include "support/Strings.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <optional>
#include <set>
#include <unistd.h>

namespace kestrova {

namespace {

// The bypass list is read up to 4 MiB; anything beyond that is not consulted.
constexpr std::size_t MaxBypassListBytes = 4 << 20;

constexpr SettingsWordField DirectoryPort{SettingsOffset::LDAPPortEdit};
constexpr SettingsWordField DirectorySSLPort{SettingsOffset::LDAPSSLEdit};
constexpr SettingsFlagField UseBindIP{SettingsOffset::UseBindIP};
constexpr SettingsTextField BindIP{SettingsOffset::BindIP, 127};

// The attributes SameAsStore compares. objectClass is not fetched, so it plays no part in deciding
// that an entry changed.
const char* const kSearchedAttributes[] = {"cn", "givenName", "sn", "mail"};

// Lowers only A to Z, leaving UTF-8 bytes untouched, so name comparisons do not depend on the
// locale.
std::string AsciiLower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The server: the first bound address when the services bind to one, else
// this machine.
LdapEndpoint EndpointOf(const Installation& installation, const DirectoryConfig& config) {
    const TServerSettings& settings = installation.Settings();
    LdapEndpoint endpoint;
    endpoint.host = "localhost";
    if (settings.IsOn(UseBindIP)) {
        std::string first = GetField(settings.Text(BindIP), 0, ';');
        first = GetField(first, 0, ',');
        if (!first.empty())
            endpoint.host = first;
    }
    endpoint.tls = config.Tls;
    endpoint.caCertificate = config.TlsCACertificate;
    // Only Ldaps uses the SSL port; StartTls starts on the plain directory port.
    endpoint.port = config.Tls == DirectoryTls::Ldaps ? settings.Value(DirectorySSLPort)
                                                      : settings.Value(DirectoryPort);
    return endpoint;
}

// A null client means the session failed, and `problem` says why.
struct Session {
    std::unique_ptr<LdapClient> client;
    std::string problem;
};

Session OpenSession(const Installation& installation, const DirectoryConfig& config) {
    Session session;
    bool libraryMissing = false;
    session.client =
        LdapClient::Connect(EndpointOf(installation, config), session.problem, &libraryMissing);
    if (!session.client) {
        // The loader's own text is kept, prefixed so that the log tells a missing library apart
        // from a failed connection.
        if (libraryMissing)
            session.problem = "the LDAP client library cannot be loaded: " + session.problem;
        return session;
    }
    const LdapOutcome bound =
        session.client->Bind(config.DirectoryRootDN, config.DirectoryRootPassword);
    // Timeout and ServerDown report host and port; any other refusal names the root DN. The
    // password never appears in the message.
    if (bound.code == LdapResult::Timeout || bound.code == LdapResult::ServerDown) {
        const LdapEndpoint endpoint = EndpointOf(installation, config);
        session.problem =
            "the directory at " + endpoint.host + ":" + std::to_string(endpoint.port) +
            " did not answer the bind: " + bound.text + " (" + std::to_string(bound.code) + ")";
        // Dropping the client is what tells callers that the session failed.
        session.client.reset();
    } else if (!bound.ok()) {
        session.problem = "the directory refused the bind as \"" + config.DirectoryRootDN +
                          "\": " + bound.text + " (" + std::to_string(bound.code) + ")";
        session.client.reset();
    }
    return session;
}

// Example: an entry without a given name sends no givenName in an Add, but an empty givenName
// Replace, which removes one that an earlier save wrote.
std::vector<LdapChange> AttributesOf(const DirectoryEntry& entry, LdapChange::Kind kind) {
    std::vector<LdapChange> changes;
    auto put = [&](const char* name, const std::vector<std::string>& values) {
        // An add leaves out what has no value; a replace with no values
        // removes what an earlier save wrote.
        if (values.empty() && kind == LdapChange::Add)
            return;
        changes.push_back({kind, name, values});
    };
    put("objectClass", entry.ObjectClass);
    put("cn", entry.Cn);
    put("givenName", entry.GivenName);
    put("sn", entry.Sn);
    put("mail", entry.Mail);
    return changes;
}

std::string Described(const LdapOutcome& outcome) {
    return outcome.text + " (" + std::to_string(outcome.code) + ")";
}

// Add leaves an existing entry as it is; AddOrReplace overwrites it; Replace adds a missing entry;
// Delete accepts one already gone.
enum class Send { Add, AddOrReplace, Replace, Delete };

// One change on an open session; empty when the directory took it.
std::optional<std::string> SendChange(LdapClient& client, const DirectoryEntry& entry, Send how,
                                      bool* alreadyThere = nullptr) {
    LdapOutcome outcome;
    switch (how) {
    case Send::Replace:
        outcome = client.Modify(entry.Name, AttributesOf(entry, LdapChange::Replace));
        // Any result other than NoSuchObject, success included, is final; a missing entry falls
        // through and is added.
        if (outcome.code != LdapResult::NoSuchObject)
            break;
        [[fallthrough]]; // the entry is missing: it is added
    case Send::Add:
    case Send::AddOrReplace:
        outcome = client.Add(entry.Name, AttributesOf(entry, LdapChange::Add));
        if (outcome.code == LdapResult::AlreadyExists) {
            // Set only when the caller passes a flag to learn that the entry existed before.
            if (alreadyThere)
                *alreadyThere = true;
            if (how != Send::AddOrReplace)
                return std::nullopt;
            outcome = client.Modify(entry.Name, AttributesOf(entry, LdapChange::Replace));
        }
        break;
    case Send::Delete:
        outcome = client.Delete(entry.Name);
        if (outcome.code == LdapResult::NoSuchObject)
            return std::nullopt; // nothing to remove
        break;
    }
    if (outcome.ok())
        return std::nullopt;
    return Described(outcome);
}

const char* ActionWord(Send how) {
    switch (how) {
    case Send::Add:
    case Send::AddOrReplace:
        return "add";
    case Send::Replace:
        return "change";
    case Send::Delete:
        return "remove";
    }
    return "";
}

// No value when the file cannot be read; callers then treat no account as bypassed.
std::optional<std::string> BypassText(const Installation& installation) {
    return ReadFileBytes(installation.Paths().ConfigFile(DirectoryBypassFileName),
                         MaxBypassListBytes);
}

std::string Timestamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    // Local time; "YYYY-MM-DD HH:MM:SS" is 19 characters, well inside the buffer.
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

// The pieces of a distinguished name: attribute (lower case) and value with
// its escapes undone.
std::vector<std::pair<std::string, std::string>> SplitDn(std::string_view dn) {
    std::vector<std::pair<std::string, std::string>> parts;
    std::string attribute, value;
    bool inValue = false;
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < dn.size(); ++i) {
        const char c = dn[i];
        if (c == '\\' && i + 1 < dn.size()) {
            // Two hex digits after a backslash form one byte ("\2C" is ","); otherwise the next
            // character is taken literally, so "\," and "\2C" decode alike.
            if (i + 2 < dn.size() && hex(dn[i + 1]) >= 0 && hex(dn[i + 2]) >= 0) {
                (inValue ? value : attribute) +=
                    static_cast<char>(hex(dn[i + 1]) * 16 + hex(dn[i + 2]));
                i += 2;
            } else {
                (inValue ? value : attribute) += dn[++i];
            }
        } else if (c == '=' && !inValue) {
            inValue = true;
        } else if (c == ',') {
            parts.emplace_back(AsciiLower(Trim(attribute)), Trim(value));
            attribute.clear();
            value.clear();
            inValue = false;
        } else {
            (inValue ? value : attribute) += c;
        }
    }
    // The last piece has no trailing comma, so it is added here; an empty name yields no pieces.
    if (!attribute.empty() || !value.empty())
        parts.emplace_back(AsciiLower(Trim(attribute)), Trim(value));
    return parts;
}

// The pieces from `from` on, in the spelling that two spellings of one
// entry share.
std::string JoinDn(const std::vector<std::pair<std::string, std::string>>& parts,
                   std::size_t from) {
    std::string out;
    for (std::size_t i = from; i < parts.size(); ++i) {
        if (!out.empty())
            out += ',';
        out += parts[i].first + "=" + EscapeDnValue(AsciiLower(parts[i].second));
    }
    return out;
}

std::string NormalDn(std::string_view dn) {
    return JoinDn(SplitDn(dn), 0);
}

std::vector<std::string> Sorted(std::vector<std::string> values) {
    std::sort(values.begin(), values.end());
    return values;
}

// Each attribute is compared as a sorted list: order is ignored, but case and duplicates count. A
// missing attribute equals an empty list, so an entry without givenName matches an account without
// a given name.
bool SameAsStore(const LdapEntry& found, const DirectoryEntry& wanted) {
    auto values = [&](const char* name) {
        const auto it = found.attributes.find(name);
        return it == found.attributes.end() ? std::vector<std::string>() : Sorted(it->second);
    };
    return values("cn") == Sorted(wanted.Cn) && values("givenName") == Sorted(wanted.GivenName) &&
           values("sn") == Sorted(wanted.Sn) && values("mail") == Sorted(wanted.Mail);
}

struct StoreAccount {
    std::string domain;
    DirectoryEntry entry;
    bool bypassed = false;
};

// Every User account of every domain in table order, as entries.
Status ListStoreAccounts(Installation& installation, const DirectoryConfig& config,
                         std::vector<StoreAccount>& accounts) {
    // Read once for all domains rather than once per account.
    const auto bypass = BypassText(installation);
    const int32_t count = installation.Domains().Count();
    for (int32_t i = 0; i < count; ++i) {
        const std::string domain = installation.Domains().GetDomainName(i);
        if (domain.empty())
            continue;
        AccountListing listing;
        // The first domain that cannot be opened ends the listing with its status.
        if (Status opened = OpenAccounts(installation, domain, listing); !opened)
            return opened;
        while (listing.Next()) {
            const TAccountRecord record = listing.Record();
            // Only User accounts get directory entries.
            if (record.Kind() != AccountKindCode::User)
                continue;
            StoreAccount account;
            account.domain = domain;
            account.entry = MakeDirectoryEntry(record, domain, config);
            account.bypassed =
                bypass &&
                DirectoryBypassLists(*bypass, DirectoryAccountAddress(record, domain), domain);
            accounts.push_back(std::move(account));
        }
        // A listing that stopped early fails the whole pass instead of producing a partial plan.
        if (listing.Failed())
            return Status::Failure(listing.FailureMessage());
    }
    return Status::Ok();
}

void LogFailure(const Installation& installation, std::string_view account, std::string_view action,
                std::string_view why) {
    (void)WriteDirectoryLog(installation, "not mirrored: " + std::string(account) + " (" +
                                              std::string(action) + "): " + std::string(why));
}

DirectoryConfig ConfigFor(const Installation& installation) {
    // The lock is held only while the configuration is read. A copy is returned because the shared
    // one can change once the lock is released.
    auto lock = TakeStoreLock(StoreLock::DirectorySync);
    return CurrentDirectoryConfig(installation.Paths());
}

} // namespace

bool WriteDirectoryLog(const Installation& installation, std::string_view line) {
    std::string directory;
    // False when the logs directory cannot be determined; nothing is written then.
    if (!SettingsDirectory(installation.Paths(), installation.Settings(),
                           SettingsOffset::LogsDirectory, directory))
        return false;
    const std::string host = ToHostPath(directory);
    (void)ForceDirectories(host);
    std::string text = Timestamp() + " [" + std::to_string(::getpid()) + "] ";
    // One event per line, whatever the account's texts hold.
    for (const char c : line)
        text += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? ' ' : c;
    text += '\n';
    const std::string file =
        host + (host.empty() || host.back() == '/' ? "" : "/") + std::string(DirectoryLogFileName);
    // Appends in one write, so lines of several processes never mix; a link
    // in the log's place is not followed.
    const int fd =
        ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const ssize_t written = ::write(fd, text.data(), text.size());
    ::close(fd);
    // True only when the whole line went out in that one write.
    return written == static_cast<ssize_t>(text.size());
}

DirectoryMirrorResult MirrorAccountToDirectory(Installation& installation, std::string_view domain,
                                               const TAccountRecord& record,
                                               AccountChangeKind change) {
    DirectoryMirrorResult result;
    if (record.Kind() != AccountKindCode::User) {
        // Returns before any lock or connection, and with the detail only.
        result.detail = "not a user account";
        return result;
    }
    const std::string address = DirectoryAccountAddress(record, domain);
    result.account = Latin1ToUtf8(address);
    // Deleted removes the entry, Overwritten replaces it (adding it if missing), and any other
    // change adds it or overwrites an existing one.
    const Send how = change == AccountChangeKind::Deleted       ? Send::Delete
                     : change == AccountChangeKind::Overwritten ? Send::Replace
                                                                : Send::AddOrReplace;
    try {
        // Held across reading the configuration, the connection and the change, so mirrors from
        // several threads do not interleave.
        auto lock = TakeStoreLock(StoreLock::DirectorySync);
        const DirectoryConfig config = CurrentDirectoryConfig(installation.Paths());
        // Without a suffix no base can be built, so nothing is sent.
        if (config.DirectorySuffix.empty() && config.DirectoryUserSuffix.empty()) {
            result.detail = "no directory suffix is configured";
            return result;
        }
        // A bypassed account is never touched, not even when it is deleted.
        if (const auto bypass = BypassText(installation);
            bypass && DirectoryBypassLists(*bypass, address, domain)) {
            result.detail = "listed in " + std::string(DirectoryBypassFileName);
            return result;
        }
        Session session = OpenSession(installation, config);
        std::optional<std::string> failure;
        if (!session.client)
            failure = session.problem;
        else
            failure = SendChange(*session.client, MakeDirectoryEntry(record, domain, config), how);
        // The session is closed while the lock is still held; the lock ends with the try block.
        session.client.reset(); // unbinds and unloads the library
        if (failure) {
            result.state = DirectoryMirrorResult::Failed;
            result.detail = *failure;
        } else {
            result.state = DirectoryMirrorResult::Mirrored;
        }
    } catch (const std::exception& e) {
        result.state = DirectoryMirrorResult::Failed;
        result.detail = e.what();
    } catch (...) {
        result.state = DirectoryMirrorResult::Failed;
        result.detail = "unexpected failure";
    }
    // Logged after the lock is released, so the log write does not extend the locked time.
    if (result.state == DirectoryMirrorResult::Failed)
        LogFailure(installation, result.account, ActionWord(how), result.detail);
    return result;
}

void SyncAccountToDirectory(Installation& installation, std::string_view domain,
                            const TAccountRecord& record, AccountChangeKind change) {
    (void)MirrorAccountToDirectory(installation, domain, record, change);
}

void InstallDirectorySync(Installation& installation) {
    installation.Hooks().syncAccountToDirectory = SyncAccountToDirectory;
}

Status PlanDirectorySync(Installation& installation, bool prune, DirectoryPlan& plan) {
    // Reset first, so a failure returns an empty plan rather than one left over from earlier.
    plan = DirectoryPlan{};
    const DirectoryConfig config = ConfigFor(installation);
    if (config.DirectorySuffix.empty() && config.DirectoryUserSuffix.empty())
        return Status::Failure("the directory configuration names no suffix");
    std::vector<StoreAccount> accounts;
    // The accounts are listed before the lock is taken; ConfigFor held it only briefly.
    if (Status listed = ListStoreAccounts(installation, config, accounts); !listed)
        return listed;

    auto lock = TakeStoreLock(StoreLock::DirectorySync);
    Session session = OpenSession(installation, config);
    if (!session.client)
        return Status::Failure(session.problem);

    // What the directory holds below each base the domains use.
    std::map<std::string, std::string> baseOf; // domain (lower case) → normal base
    std::map<std::string, LdapEntry> found;    // normal name → entry
    std::set<std::string> searched;
    const int32_t domains = installation.Domains().Count();
    for (int32_t i = 0; i < domains; ++i) {
        const std::string domain = installation.Domains().GetDomainName(i);
        if (domain.empty())
            continue;
        const std::string base = DirectoryBase(config, domain);
        baseOf[AsciiLower(Latin1ToUtf8(domain))] = NormalDn(base);
        // Domains that share one base, such as a base without "%s", are searched only once.
        if (!searched.insert(NormalDn(base)).second)
            continue;
        std::vector<LdapEntry> entries;
        const LdapOutcome read =
            session.client->Search(base, "(objectClass=inetOrgPerson)",
                                   std::vector<std::string>(std::begin(kSearchedAttributes),
                                                            std::end(kSearchedAttributes)),
                                   entries);
        // NoSuchObject means the base does not exist yet, so it counts as holding no entries.
        if (!read.ok() && read.code != LdapResult::NoSuchObject)
            return Status::Failure("cannot read the directory below \"" + base +
                                   "\": " + Described(read));
        for (LdapEntry& entry : entries) {
            // Attribute names as asked, whatever case the server used.
            std::map<std::string, std::vector<std::string>> named;
            for (auto& [name, values] : entry.attributes)
                named[name] = std::move(values);
            entry.attributes = std::move(named);
            // Keyed by the normal name, so the directory's spelling and the store's spelling of
            // one entry meet.
            found[NormalDn(entry.name)] = std::move(entry);
        }
    }

    std::set<std::string> accounted;
    for (const StoreAccount& account : accounts) {
        const std::string key = NormalDn(account.entry.Name);
        // Bypassed accounts are recorded too, so their existing entries are never pruned.
        accounted.insert(key);
        if (account.bypassed)
            continue;
        ++plan.accounts;
        const auto it = found.find(key);
        if (it == found.end())
            plan.items.push_back(
                {DirectoryPlanItem::Add, account.entry.Name, account.domain, account.entry});
        else if (!SameAsStore(it->second, account.entry))
            plan.items.push_back(
                {DirectoryPlanItem::Change, account.entry.Name, account.domain, account.entry});
        else
            ++plan.unchanged;
    }
    // Without pruning, entries that no account matches stay in the directory.
    if (!prune)
        return Status::Ok();
    for (const auto& [key, entry] : found) {
        if (accounted.count(key))
            continue;
        // Only an entry named cn=ADDRESS directly below the base of ADDRESS's
        // domain is one the synchronisation made.
        const auto parts = SplitDn(key);
        if (parts.size() < 2 || parts.front().first != "cn")
            continue;
        const std::string& address = parts.front().second;
        const std::size_t at = address.rfind('@');
        if (at == std::string::npos || at == 0)
            continue;
        const auto base = baseOf.find(address.substr(at + 1));
        if (base == baseOf.end() || JoinDn(parts, 1) != base->second)
            continue;
        // The deletion uses the directory's own spelling of the name; the Address (lower case) is
        // only there for progress and the log.
        DirectoryPlanItem item{DirectoryPlanItem::Remove, entry.name, {}, {}};
        item.entry.Name = entry.name;
        item.entry.Address = address;
        plan.items.push_back(std::move(item));
    }
    return Status::Ok();
}

DirectoryPassResult
ApplyDirectoryPlan(Installation& installation, const DirectoryPlan& plan,
                   const std::function<void(const DirectoryPassProgress&)>& progress,
                   const std::atomic<bool>* cancel) {
    DirectoryPassResult result;
    const DirectoryConfig config = ConfigFor(installation);
    // The plan's entries are sent as they were planned; the configuration here only serves to
    // connect.
    auto lock = TakeStoreLock(StoreLock::DirectorySync);
    Session session = OpenSession(installation, config);
    if (!session.client) {
        result.problem = session.problem;
        (void)WriteDirectoryLog(installation, "synchronisation not done: " + session.problem);
        return result;
    }
    DirectoryPassProgress step;
    step.total = static_cast<int>(plan.items.size());
    for (const DirectoryPlanItem& item : plan.items) {
        // Checked before each item; changes already sent stay in place when the pass is cancelled.
        if (cancel && cancel->load()) {
            result.cancelled = true;
            break;
        }
        const std::string account = item.entry.Address.empty() ? item.name : item.entry.Address;
        step.account = account;
        // Reported before sending, with `done` counting the items already finished.
        if (progress)
            progress(step);
        // An Add overwrites an entry that appeared since planning, and a Change adds one that
        // vanished since.
        const Send how = item.action == DirectoryPlanItem::Add      ? Send::AddOrReplace
                         : item.action == DirectoryPlanItem::Change ? Send::Replace
                                                                    : Send::Delete;
        // A failed item is counted and logged, and the pass goes on with the next one.
        if (const auto failure = SendChange(*session.client, item.entry, how)) {
            ++result.failed;
            result.failures.push_back(account + ": " + *failure);
            LogFailure(installation, account, ActionWord(how), *failure);
        } else {
            ++result.done;
        }
        ++step.done;
    }
    if (progress) {
        // The last report has an empty account and done equal to the items handled.
        step.account.clear();
        progress(step);
    }
    return result;
}

DirectoryPassResult
CompleteUserSynchronization(Installation& installation,
                            const std::function<void(const DirectoryPassProgress&)>& progress,
                            const std::atomic<bool>* cancel) {
    DirectoryPassResult result;
    const DirectoryConfig config = ConfigFor(installation);
    // Without a suffix it returns an empty result with no problem, not a failure.
    if (config.DirectorySuffix.empty() && config.DirectoryUserSuffix.empty())
        return result; // nothing is sent
    std::vector<StoreAccount> accounts;
    if (Status listed = ListStoreAccounts(installation, config, accounts); !listed) {
        result.problem = listed.message();
        return result;
    }
    DirectoryPlan plan;
    // No search is made: every account that is not bypassed becomes an Add item.
    for (StoreAccount& account : accounts)
        if (!account.bypassed)
            plan.items.push_back({DirectoryPlanItem::Add, account.entry.Name, account.domain,
                                  std::move(account.entry)});
    // An entry that exists already stays as it is: only what is missing is
    // added.
    auto lock = TakeStoreLock(StoreLock::DirectorySync);
    Session session = OpenSession(installation, config);
    if (!session.client) {
        result.problem = session.problem;
        (void)WriteDirectoryLog(installation, "synchronisation not done: " + session.problem);
        return result;
    }
    DirectoryPassProgress step;
    step.total = static_cast<int>(plan.items.size());
    for (const DirectoryPlanItem& item : plan.items) {
        if (cancel && cancel->load()) {
            result.cancelled = true;
            break;
        }
        step.account = item.entry.Address;
        if (progress)
            progress(step);
        // Send::Add counts an entry that already exists as done and leaves its values unchanged.
        if (const auto failure = SendChange(*session.client, item.entry, Send::Add)) {
            ++result.failed;
            result.failures.push_back(item.entry.Address + ": " + *failure);
            LogFailure(installation, item.entry.Address, "add", *failure);
        } else {
            ++result.done;
        }
        ++step.done;
    }
    if (progress) {
        step.account.clear();
        progress(step);
    }
    return result;
}

} // namespace kestrova
