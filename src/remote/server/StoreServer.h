#pragma once
// The server side of the store commands of the remote link: each request is
// answered by the local back end of the installation (LocalStore and the
// store operations), so a remote client sees exactly what a local one would.
//
// One StoreServer serves every connection of a Control service; each
// connection has its own Session (log-in, compression, open listing).
// Commands run one at a time under the InstallationCopy process lock. Before a successful log-in
// only the compression offer and the log-in are answered.
//
// The domain table belongs to the server: commands that change it (a new,
// renamed, removed or swapped domain, a binding list) save it at once, and a
// settings write keeps the server's own domain count.

#include "remote/link/CommandTable.h"
#include "remote/server/FileServer.h"
#include "remote/server/MonitorServer.h"
#include "remote/server/ServiceHost.h"
#include "store/accounts/SessionAccount.h"
#include "remote/server/TraceServer.h"
#include "store/database/AccountCursor.h"
#include "store/install/LocalStore.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kestrova {
class Installation;
class MailboxUsageCache;
} // namespace kestrova

namespace kestrova::remote {

// The version the service reports with the settings.
inline constexpr std::string_view kServerVersion = "5.0.0";
inline constexpr std::string_view kServerIdentification = "Kestrova Control Service 5.0.0";

class StoreServer {
public:
    explicit StoreServer(Installation& installation);
    ~StoreServer();

    struct Session {
        std::string peer; // the client's address
        bool loggedIn = false;
        std::string user;         // the administrator once logged in
        // Who the session's changes are journalled as (its administrator and
        // address once logged in): each session its own, never the process's.
        WriteContext writes;
        // The administrator's account, checked again before every command.
        SessionAccount account;
        bool compression = false; // payloads after the current reply
        AccountListing listing;
        // How long to wait before this reply goes out (a refused log-in).
        std::chrono::milliseconds delay{0};
        // The archive the last backup command made, until the client fetches
        // it (host path; removed with the session).
        std::string backupFile;
        // The rest of the last message trace, paged by 4147.
        TraceResults trace;

        Session() = default;
        Session(const Session&) = delete;
        Session& operator=(const Session&) = delete;
        ~Session();
    };

    // The reply to one request; nothing when the connection is to be closed
    // (a command other than 4137 and 4096 before the log-in, or a request too
    // short to hold a code).
    std::optional<LinkBuffer> Answer(Session& session, const LinkBuffer& request);

    // The account a log-in text names, as the log-in compares it (trimmed,
    // case ignored, the domain in the table's spelling): the key under which
    // failed log-ins are counted per account.
    std::string LoginAccountKey(std::string_view login) const;
    // Whether the session's administrator may still send commands: the
    // account still exists, is still an Administrator and has the password
    // it logged in with. False with `why` when not; the caller then ends the
    // session (RightsWithdrawnNotice is the reply).
    [[nodiscard]] bool AccountStillAllowed(Session& session, std::string& why);

    // The installation's session time-out in milliseconds, read under the
    // store lock (a settings read may change it).
    int32_t LinkTimeoutMs() const;

    // Lets the file commands name any path of this machine, not only the
    // installation's directories (off by default).
    void SetAllowAnyPath(bool allow) { files_.SetAllowAnyPath(allow); }
    // The file commands keep to the directories the installation has now.
    void FixFileDirectories() { files_.FixDirectories(); }
    // The local services behind 4115, 4116 and 4131; it must outlive the
    // server. They are answered outside the store lock, as they wait on the
    // services' channels.
    void SetServiceHost(ServiceHost* host) { services_ = host; }
    // The monitor's commands (4138, 4121, the session names of 4117); the
    // host must outlive the server. Answered outside the store lock.
    void SetMonitorHost(MonitorHost* host) { monitor_.SetHost(host); }
    // Commands answered by the layers above the store (4145 lists folders
    // with the policy files' rules): asked, under the store lock and after
    // the log-in, for every command before the store's own dispatch; nothing
    // leaves the command to the store.
    using ExtraCommands =
        std::function<std::optional<LinkBuffer>(LinkCommand command, const LinkBuffer& request)>;
    void SetExtraCommands(ExtraCommands extra) { extra_ = std::move(extra); }
    // The message trace (4146-4149) over the service's own day logs; the
    // host must outlive the server. Answered outside the store lock.
    void SetTraceHost(TraceHost* host) { trace_ = host; }

private:
    LinkBuffer Dispatch(Session& session, int32_t code, const LinkBuffer& request);
    LinkBuffer LogIn(Session& session, const LinkBuffer& request);
    // Saves the settings and the domain table after a change of the table.
    bool SaveTable(const Session& session);
    // Takes the domain table as it is on disk (under the installation's lock).
    bool ReloadTable();
    // Backups: 4133 makes the archive, 4117 with the backup flag sends it,
    // 4118 with the restore flag writes a received archive over the
    // configuration.
    LinkBuffer MakeBackup(Session& session);
    LinkBuffer SendBackup(Session& session);
    LinkBuffer RestoreBackup(const Session& session, const LinkBuffer& request);
    LinkBuffer AnswerServices(int32_t code, const LinkBuffer& request);

    Installation& installation_;
    LocalStore store_;
    FileServer files_;
    ServiceHost* services_ = nullptr;
    ExtraCommands extra_;
    MonitorServer monitor_;
    TraceHost* trace_ = nullptr;
    // The mailbox sizes 4157 measured, kept while their folders stay as they were.
    std::shared_ptr<MailboxUsageCache> usage_;
};

} // namespace kestrova::remote
