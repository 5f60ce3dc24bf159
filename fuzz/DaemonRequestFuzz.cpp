// The Control service's request handling (StoreServer::Answer) on a hostile
// connection: any sequence of requests, before and after a log-in, must be
// answered without a crash, a leak or a hang; before the log-in only the
// compression offer (4137) and the log-in (4096) may be answered, and only the
// administrator's password opens a session.
//
// Input: byte 0, bit 0: the session logs in as the scratch installation's
// administrator before the requests. Then requests back to back, each:
//   1 byte of flags (bit 0: the bytes are zero-filled up to the command's
//     request size, so short inputs reach the commands' handlers),
//   2 bytes of length (little-endian), that many bytes (fewer at the end):
//     the plain request buffer, command code first.
//
// Every input starts from the same installation (restored from a snapshot),
// so a finding reproduces on its own. What a logged-in administrator may do
// anyway (point the mail directory anywhere, give an account a mailbox
// anywhere on the machine) is kept inside the scratch directory here, so the
// run never touches the rest of the machine: the directory fields of a
// settings write keep their values, and a mailbox outside the installation is
// moved into it.

#include "FuzzSupport.h"
#include "remote/client/RemoteFiles.h"
#include "remote/link/CommandTable.h"
#include "remote/server/StoreServer.h"
#include "store/accounts/AccountFile.h"
#include "store/accounts/AccountOperations.h"
#include "store/accounts/RemoteAccountRecord.h"
#include "store/database/AccountDatabaseLibrary.h"
#include "store/domains/DomainOperations.h"
#include "store/install/Installation.h"
#include "store/install/LocalStore.h"
#include "store/settings/SettingsFields.h"
#include "store/settings/SettingsFile.h"
#include "support/FileSystem.h"
#include "support/PathForm.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using namespace kestrova;
using remote::LinkBuffer;
using remote::LinkCommand;
namespace fs = std::filesystem;

void Check(bool condition) {
    if (!condition)
        __builtin_trap();
}

constexpr const char* kDomain = "fuzz.example";
constexpr const char* kAdmin = "admin@fuzz.example";
constexpr const char* kAdminPassword = "fuzz-admin";
// The settings record's directories (temporary, mail, logs): three 256-byte
// fields from this offset.
constexpr std::size_t kDirectoryFieldsOffset = SettingsOffset::TemporaryDirectory;
constexpr std::size_t kDirectoryFieldsSize = 3 * 256;

bool Is(int32_t code, LinkCommand command) {
    return code == static_cast<int32_t>(command);
}

// The scratch installation: made once, kept as a snapshot of its files, and
// put back before every input.
class Sandbox {
public:
    static Sandbox& Get() {
        static Sandbox sandbox;
        return sandbox;
    }

    // The store flushes every file it rewrites to disk; on a disk that costs
    // milliseconds a write and the run crawls (tens of inputs a second). The
    // scratch directory lives in memory when the machine has /dev/shm and
    // nothing else was asked for.
    static void PreferMemoryScratch() {
        std::error_code ec;
        if (!std::getenv("TMPDIR") && fs::is_directory("/dev/shm", ec) &&
            ::access("/dev/shm", W_OK) == 0)
            ::setenv("TMPDIR", "/dev/shm", 0);
    }

    const std::string& Root() const { return root_; }
    const std::string& InstallDir() const { return inst_; }
    const std::string& DirectoryFields() const { return directoryFields_; }

    void Restore() const {
        std::error_code ec;
        fs::remove_all(inst_, ec);
        for (const std::string& dir : directories_)
            fs::create_directories(dir, ec);
        for (const auto& [path, bytes] : files_)
            fuzz::WriteBytes(path, bytes);
    }

    // What may lie in the scratch directory: the installation alone.
    bool OnlyTheInstallationBeside() const {
        std::size_t count = 0;
        for (const auto& entry : fs::directory_iterator(root_)) {
            ++count;
            if (entry.path().filename() != "inst")
                return false;
        }
        return count == 1;
    }

    // Whether a host path lies inside the installation.
    bool Inside(const std::string& hostPath) const {
        const std::string normal = fs::path(hostPath).lexically_normal().string();
        return normal.rfind(inst_, 0) == 0;
    }

private:
    Sandbox() : root_((PreferMemoryScratch(), fuzz::ScratchDirectory())), inst_(root_ + "inst/") {
        // The account database library never loads here: a settings write
        // may switch to the database mode with any connection text.
        AccountDatabaseLibrary::Instance().SetLibraryPath(root_ + "no-such-library.so");
        Make();
        for (const auto& entry : fs::recursive_directory_iterator(inst_)) {
            if (entry.is_directory())
                directories_.push_back(entry.path().string());
            else if (entry.is_regular_file())
                files_.emplace_back(entry.path().string(),
                                    ReadFileBytes(entry.path().string(), 1u << 24).value_or(""));
        }
        directories_.insert(directories_.begin(), inst_);
    }

    void Make() {
        Installation inst(inst_);
        LoadSettingsBytes(inst, ScrambledSettingsBytes(inst));
        const TServerSettings& settings = inst.Settings();
        for (const std::string& sub :
             {inst.Paths().ConfigDir, settings.Text(SettingsOffset::TemporaryDirectory, 255),
              settings.Text(SettingsOffset::MailDirectory, 255),
              settings.Text(SettingsOffset::LogsDirectory, 255)})
            if (!ForceDirectories(sub))
                std::abort();
        directoryFields_.assign(reinterpret_cast<const char*>(settings.Data()) +
                                    kDirectoryFieldsOffset,
                                kDirectoryFieldsSize);
        Check(Inside(ToHostPath(settings.Text(SettingsOffset::MailDirectory, 255))));
        if (!inst.Domains().AppendDomain(kDomain) || !inst.Domains().AppendDomain("other.example"))
            std::abort();
        TDomainConfig config = NewDomainConfig(inst);
        config.SetAdminForward(kAdmin);
        if (!WriteDomainConfig(inst, config, 0) || !SetDomainBindings(inst, 1, "192.0.2.25"))
            std::abort();
        struct Account {
            int32_t domain;
            AccountKind kind;
            const char* alias;
            const char* password;
            UserType type;
        };
        const Account accounts[] = {
            {0, AccountKind::User, "admin;administrator", kAdminPassword, UserType::Administrator},
            {0, AccountKind::User, "john;john.smith", "john-pw", UserType::DomainAdministrator},
            {0, AccountKind::MailingList, "staff", "", UserType::Standard},
            {1, AccountKind::User, "info", "info-pw", UserType::Standard},
        };
        for (const Account& account : accounts) {
            TAccountRecord record;
            record.SetKindOf(account.kind);
            record.SetAlias(account.alias);
            if (account.kind == AccountKind::User) {
                const std::string first =
                    std::string(account.alias).substr(0, std::string(account.alias).find(';'));
                record.User().SetUsername(first);
                record.User().SetPassword(account.password);
                record.User().SetType(account.type);
                record.User().SetMailboxPath(inst.Domains().GetDomainName(account.domain) + "\\" +
                                             first + "\\");
            }
            if (!SaveAccount(inst, account.domain, record, -1))
                std::abort();
        }
        TRemoteAccountRecord remoteAccount;
        if (!WriteRemoteAccount(inst, remoteAccount, -1) || !SaveSettingsFile(inst))
            std::abort();
    }

    std::string root_;
    std::string inst_;
    std::string directoryFields_;
    std::vector<std::string> directories_;
    std::vector<std::pair<std::string, std::string>> files_;
};

// Keeps what an administrator may point anywhere inside the scratch
// directory (see the top of the file).
void Confine(LinkBuffer& request, const Installation& installation) {
    const int32_t code = request.I32(0);
    const Sandbox& sandbox = Sandbox::Get();
    if (Is(code, LinkCommand::WriteSettings)) {
        request.SetBytes(remote::kSettingsHeaderSize + kDirectoryFieldsOffset,
                         sandbox.DirectoryFields());
    } else if (Is(code, LinkCommand::SaveAccount) && request.Holds(16, AccountRecordSize)) {
        TAccountRecord record;
        std::memcpy(record.Data(), request.Data() + 16, AccountRecordSize);
        if (record.Kind() != AccountKindCode::User)
            return;
        const auto mailbox = MailboxDirectory(installation, record);
        if (mailbox && !sandbox.Inside(ToHostPath(*mailbox))) {
            record.User().SetMailboxPath("moved\\");
            request.SetBytes(16, std::span<const uint8_t>(record.Data(), AccountRecordSize));
        }
    }
}

struct Reader {
    const uint8_t* data;
    std::size_t size;
    std::size_t at = 0;

    bool More() const { return at < size; }
    uint8_t Byte() { return at < size ? data[at++] : 0; }
    std::string_view Take(std::size_t n) {
        n = std::min(n, size - at);
        const std::string_view bytes(reinterpret_cast<const char*>(data + at), n);
        at += n;
        return bytes;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    Sandbox& sandbox = Sandbox::Get();
    sandbox.Restore();
    Installation installation(sandbox.InstallDir());
    installation.Hooks().loadDatabaseLibrary = nullptr;
    {
        LocalStore store(installation);
        Check(store.LoadSettingsRecord().ok());
    }
    remote::StoreServer server(installation);
    remote::StoreServer::Session session;
    session.peer = "127.0.0.1";

    Reader in{data, size};
    const bool logIn = (in.Byte() & 1) != 0;
    if (logIn) {
        LinkBuffer request = LinkBuffer::Request(LinkCommand::LogIn);
        request.SetText(4, kAdmin);
        request.SetText(260, kAdminPassword);
        const auto reply = server.Answer(session, request);
        Check(reply && reply->I32(0) == 0 && session.loggedIn);
    }

    // Whether only the log-in and the compression offer were answered so far:
    // until then the installation holds no administrator but the known one.
    bool untouched = true;
    while (in.More()) {
        const uint8_t flags = in.Byte();
        const std::size_t length = in.Byte() | (static_cast<std::size_t>(in.Byte()) << 8);
        LinkBuffer request(in.Take(length));
        const int32_t code = request.Size() >= 4 ? request.I32(0) : 0;
        if ((flags & 1) != 0) {
            if (const remote::CommandEntry* entry = remote::FindCommand(code);
                entry && request.Size() < entry->sentSize)
                request.Resize(entry->sentSize);
        }
        Confine(request, installation);

        const bool wasLoggedIn = session.loggedIn;
        const bool preLogIn =
            Is(code, LinkCommand::LogIn) || Is(code, LinkCommand::NegotiateCompression);
        const auto reply = server.Answer(session, request);

        // Before the log-in nothing but these two is answered.
        if (!wasLoggedIn && !preLogIn)
            Check(!reply);
        if (!reply)
            continue;
        Check(reply->Size() >= 4);
        Check(reply->Size() <= 4 + remote::kMaxRemoteFileSize);
        if (Is(code, LinkCommand::LogIn) &&
            request.Size() >= remote::SentSize(LinkCommand::LogIn)) {
            // A session opens only on an accepted log-in, and a refused one
            // is held back by the delay.
            Check(session.loggedIn == (reply->I32(0) == 0));
            Check(session.loggedIn || session.delay.count() > 0);
            if (session.loggedIn && !wasLoggedIn && untouched)
                Check(request.Text(260) == kAdminPassword);
        } else {
            Check(session.delay.count() == 0);
            Check(session.loggedIn == wasLoggedIn);
        }
        if (!preLogIn)
            untouched = false;
    }
    session.listing.Close();
    Check(sandbox.OnlyTheInstallationBeside());
    return 0;
}
