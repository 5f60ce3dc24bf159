#include "remote/server/FileServer.h"

#include "platform/AntivirusPlugin.h"
#include "platform/Host.h"
#include "remote/client/RemoteFiles.h"
#include "store/database/AccountDatabaseLibrary.h"
#include "store/history/ChangeJournal.h"
#include "store/files/ConfigWriter.h"
#include "store/install/Installation.h"
#include "store/settings/SettingsFields.h"
#include "store/trash/MailTrash.h"
#include "support/FileSystem.h"
#include "support/PathForm.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrova::remote {

namespace fs = std::filesystem;

namespace {

using C = LinkCommand;

constexpr int32_t kFailed = 1;
// A path the service will not serve: outside the base directories (by its
// spelling or through a link) or protected (a base directory, the logs
// directory, the session log). Any status but 0 is a failure to the client;
// this one tells refusals from input/output failures in the session log.
constexpr int32_t kRefused = 2;
// The highest number a five-digit name holds.
constexpr int32_t kLastFileNumber = 99999;

// The status word alone; a free file name's reply has its fields after it.
// (A read's reply is the status word and the file's bytes, so nothing else
// may follow the status of an empty or refused read.)
LinkBuffer Status(C command, int32_t status) {
    LinkBuffer reply(command == C::FindFreeFileName ? SentSize(command) : 4);
    reply.SetI32(0, status);
    return reply;
}

LinkBuffer Status(C command, bool ok) {
    return Status(command, ok ? 0 : kFailed);
}

// The status of a confined operation's result (0 or an errno value).
LinkBuffer StatusOf(C command, int error) {
    if (error == 0)
        return Status(command, 0);
    return Status(command, error == EXDEV || error == EPERM ? kRefused : kFailed);
}

// Whether a relative stored path has a ".." part.
bool Climbs(std::string_view rest) {
    std::size_t begin = 0;
    while (begin <= rest.size()) {
        std::size_t end = rest.find_first_of("\\/", begin);
        if (end == std::string_view::npos)
            end = rest.size();
        if (rest.substr(begin, end - begin) == "..")
            return true;
        begin = end + 1;
    }
    return false;
}

fs::path Normal(std::string_view storedDirectory) {
    return fs::path(ToHostPath(IncludeBackslash(storedDirectory, false))).lexically_normal();
}

// Whether `path` is `base` or lies below it (both normalised).
bool Inside(const fs::path& path, const fs::path& base) {
    auto p = path.begin();
    for (auto b = base.begin(); b != base.end(); ++b, ++p) {
        if (b->empty() && std::next(b) == base.end())
            return true; // the trailing empty part of "dir/"
        if (p == path.end() || *p != *b)
            return false;
    }
    return true;
}

// Whether the path leads into the change journal of the configuration
// directory, however it is spelt: through another base directory, "." parts
// or a link on the way. The journal is read and kept by the history commands
// alone; no file command reads, writes or deletes it.
bool ReachesJournal(const fs::path& path, const std::string& configDir) {
    if (configDir.empty())
        return false;
    std::error_code ec;
    const fs::path journal =
        fs::weakly_canonical(Normal(configDir) / std::string(JournalDirectoryName), ec);
    if (ec)
        return true;
    const fs::path target = fs::weakly_canonical(path, ec);
    if (ec)
        return true; // what cannot be told apart is refused
    return Inside(target, journal) || Inside(path.lexically_normal(), journal);
}

// The file name of this process's program.
std::string ExecutableName() {
    char buffer[4096];
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0)
        return {};
    return fs::path(std::string(buffer, static_cast<std::size_t>(length))).filename().string();
}

} // namespace

bool FileServer::Handles(LinkCommand command) {
    return command == C::ReadFile || command == C::WriteFile || command == C::DeleteTree ||
           command == C::FindFreeFileName;
}

LinkBuffer FileServer::Answer(LinkCommand command, const LinkBuffer& request,
                              const WriteContext& context) const {
    switch (command) {
    case C::ReadFile:
        return ReadFile(request);
    case C::WriteFile:
        return WriteFile(request, context);
    case C::DeleteTree:
        return DeleteTree(request);
    case C::FindFreeFileName:
        return FindFreeFileName(request);
    default:
        return Status(command, false);
    }
}

RemoteDirectories FileServer::Directories() const {
    return fixed_ ? *fixed_ : DirectoriesOf(installation_);
}

std::optional<std::string> FileServer::Resolve(std::string_view encoded) const {
    if (encoded.empty() || encoded.find('\0') != std::string_view::npos)
        return std::nullopt;
    const char digit = encoded.front();
    if (digit < '0' || digit > '3')
        return std::nullopt;
    const std::string_view rest = encoded.substr(1);
    if (digit == '0') {
        if (!allowAnyPath_)
            return std::nullopt;
        const std::string host = ToHostPath(rest);
        if (host.empty() || host.front() != '/')
            return std::nullopt;
        return fs::path(host).lexically_normal().string();
    }
    const RemoteDirectories directories = Directories();
    const std::string& base = digit == '1'   ? directories.configDir
                              : digit == '2' ? directories.programDir
                                             : directories.mailDir;
    if (base.empty() || (!allowAnyPath_ && Climbs(rest)))
        return std::nullopt;
    const fs::path path =
        fs::path(ToHostPath(DecodeRemotePath(encoded, directories))).lexically_normal();
    if (!allowAnyPath_ && !Inside(path, Normal(base)))
        return std::nullopt;
    return path.string();
}

std::optional<FileServer::Target> FileServer::Locate(std::string_view encoded) const {
    const auto path = Resolve(encoded);
    if (!path || ReachesJournal(*path, Directories().configDir))
        return std::nullopt;
    if (allowAnyPath_)
        return Target{"/", fs::path(*path).relative_path().string(), ConfinedFs::Reach::Anywhere};
    const RemoteDirectories directories = Directories();
    const char digit = encoded.front();
    fs::path base = Normal(digit == '1'   ? directories.configDir
                           : digit == '2' ? directories.programDir
                                          : directories.mailDir);
    if (!base.has_filename())
        base = base.parent_path();
    const std::string relative = fs::path(*path).lexically_relative(base).string();
    if (relative.empty() || relative.starts_with(".."))
        return std::nullopt;
    return Target{base.string(), relative == "." ? std::string() : relative,
                  ConfinedFs::Reach::Beneath};
}

std::string FileServer::LogsDirectory() const {
    if (fixedLogs_)
        return *fixedLogs_;
    return LogsDirectoryOf(installation_);
}

void FileServer::FixDirectories() {
    fixed_ = DirectoriesOf(installation_);
    fixedLogs_ = LogsDirectoryOf(installation_);
}

std::string FileServer::LogsDirectoryOf(const Installation& installation) {
    const std::string logs = installation.Settings().Text(SettingsText::LogsDirectory);
    if (logs.empty())
        return {};
    const std::string program = IncludeBackslash(installation.Paths().ProgramDir, true, true);
    return Normal(ResolveStoredPath(program, ToStoredPath(logs))).string();
}

// The file system below the target's base, with what no file command may
// remove or replace: the base directories and the directories above them,
// the logs directory and the service's own log.
std::unique_ptr<ConfinedFs> FileServer::Open(const Target& target) const {
    auto files = std::make_unique<ConfinedFs>(target.base, target.reach);
    // Nothing the link writes becomes code: no program or library is
    // written, replaced, renamed or removed, and every file written is the
    // service user's alone, without execute, setuid or setgid bits, whatever
    // the file it replaces had.
    files->ProtectPrograms();
    files->SetWriteMode(kWrittenFileMode);
    const RemoteDirectories directories = Directories();
    for (const std::string* base :
         {&directories.configDir, &directories.mailDir, &directories.programDir}) {
        if (!base->empty())
            files->ProtectWithParents(Normal(*base).string());
    }
    // The code this process loads: its own program and the account database
    // library, which may lie in the program directory; and the antivirus
    // plug-in that a console installed beside it loads.
    for (const std::string& code : {platform::ExecutableDirectory() + ExecutableName(),
                                    AccountDatabaseLibrary::Instance().LibraryPath(),
                                    platform::AntivirusPlugin::DefaultFile()}) {
        const fs::path file(code);
        struct stat st {};
        if (::stat(file.parent_path().c_str(), &st) == 0)
            files->ProtectName({st.st_dev, st.st_ino}, file.filename().string());
        if (::stat(file.c_str(), &st) == 0)
            files->Protect({st.st_dev, st.st_ino});
    }
    const std::string logs = LogsDirectory();
    if (!logs.empty()) {
        files->ProtectWithParents(logs);
        struct stat st {};
        if (::stat(logs.c_str(), &st) == 0)
            files->ProtectName({st.st_dev, st.st_ino}, std::string(kSessionLogFileName));
        const std::string log = (fs::path(logs) / kSessionLogFileName).string();
        if (::stat(log.c_str(), &st) == 0)
            files->Protect({st.st_dev, st.st_ino});
    }
    return files;
}

int FileServer::ReadConfined(std::string_view encoded, std::size_t maxBytes,
                             std::string& bytes) const {
    bytes.clear();
    const auto target = Locate(encoded);
    if (!target)
        return EPERM;
    return Open(*target)->ReadFile(target->relative, maxBytes, bytes);
}

LinkBuffer FileServer::ReadFile(const LinkBuffer& request) const {
    // The backup archive (the backup flag) is not made by this service.
    if (request.U8(layout::Files::BackupFlag) != 0)
        return Status(C::ReadFile, false);
    const auto target = Locate(request.Text(layout::Files::Path, kRemotePathCapacity));
    if (!target)
        return Status(C::ReadFile, kRefused);
    std::string bytes;
    const int error = Open(*target)->ReadFile(target->relative, kMaxRemoteFileSize, bytes);
    // A file that is not there is no content; anything there that cannot be
    // read whole (a directory, a link that leaves the base, a file too large)
    // is a failure, so a client never takes it for an empty file.
    if (error == ENOENT)
        return Status(C::ReadFile, true);
    if (error != 0)
        return StatusOf(C::ReadFile, error);
    LinkBuffer reply(4 + bytes.size());
    reply.SetBytes(layout::Files::ReplyData, bytes);
    return reply;
}

LinkBuffer FileServer::WriteFile(const LinkBuffer& request, const WriteContext& context) const {
    // A restore of the configuration is not carried out by this service.
    if (request.U8(layout::Files::RestoreFlag) != 0)
        return Status(C::WriteFile, false);
    const bool remove = request.U8(layout::Files::DeleteFlag) != 0;
    const std::size_t header = SentSize(C::WriteFile);
    const std::size_t length = remove ? 0 : request.Size() - header;
    if (length > kMaxRemoteFileSize)
        return Status(C::WriteFile, false);
    const std::string bytes = request.Bytes(header, length);
    switch (WriteChecked(request.Text(layout::Files::Path, kRemotePathCapacity), remove, bytes,
                         context)) {
    case WriteOutcome::Done:
        return Status(C::WriteFile, 0);
    case WriteOutcome::Refused:
        return Status(C::WriteFile, kRefused);
    default:
        return Status(C::WriteFile, kFailed);
    }
}

FileServer::WriteOutcome FileServer::WriteChecked(std::string_view encoded, bool remove,
                                                  std::string_view bytes,
                                                  const WriteContext& context,
                                                  const WriteCheck& check) const {
    if (!remove && bytes.size() > kMaxRemoteFileSize)
        return WriteOutcome::Failed;
    const auto target = Locate(encoded);
    if (!target)
        return WriteOutcome::Refused;
    // A base directory that is not there yet (a new mail directory) is made
    // for a write, as the directories below it are.
    if (!remove && !kestrova::DirectoryExists(target->base))
        (void)ForceDirectories(target->base);
    const auto files = Open(*target);
    // Through the installation's one writer: lock, the check against what
    // the client read, the confined write, and the journal entry under the
    // session's administrator.
    ConfigWriter writer(Directories().configDir, context);
    ConfigWriter::Change change;
    change.path = (fs::path(target->base) / target->relative).string();
    change.summary = remove ? "file deleted" : "file written";
    if (check) {
        change.read = [&](std::string& present) {
            return files->ReadFile(target->relative, kMaxRemoteFileSize, present);
        };
        change.check = [&](std::optional<std::string_view> present) {
            return check(present.value_or(std::string_view()));
        };
    }
    change.write = [&] {
        if (remove) {
            const int error = files->DeleteFile(target->relative);
            return error == ENOENT ? 0 : error;
        }
        return files->WriteFileReplacing(target->relative, bytes);
    };
    switch (remove ? writer.Remove(change) : writer.Replace(change, bytes)) {
    case ConfigWriter::Outcome::Done:
        return WriteOutcome::Done;
    case ConfigWriter::Outcome::Changed:
        return WriteOutcome::Changed;
    case ConfigWriter::Outcome::Failed:
        break;
    }
    return writer.Error() == EXDEV || writer.Error() == EPERM ? WriteOutcome::Refused
                                                              : WriteOutcome::Failed;
}

LinkBuffer FileServer::DeleteTree(const LinkBuffer& request) const {
    const auto target = Locate(request.Text(layout::Files::Path, kRemotePathCapacity));
    if (!target || target->relative.empty())
        return Status(C::DeleteTree, kRefused);
    // A base directory, a directory above one and the logs directory are
    // protected by what they are (whatever the path's spelling), and by their
    // names too: a base directory that is a link is not removed either. The
    // tree delete never enters a link.
    const fs::path path = fs::path(target->base) / target->relative;
    const RemoteDirectories directories = Directories();
    for (const std::string* base :
         {&directories.configDir, &directories.mailDir, &directories.programDir}) {
        if (!base->empty() && Inside(Normal(*base), path.lexically_normal()))
            return Status(C::DeleteTree, kRefused);
    }
    if (const std::string logs = LogsDirectory();
        !logs.empty() && Inside(fs::path(logs + "/").lexically_normal(), path.lexically_normal()))
        return Status(C::DeleteTree, kRefused);
    // A tree below the mail directory (a deleted mailbox or a domain's mail)
    // is moved into the trash there instead of being removed.
    if (!directories.mailDir.empty()) {
        fs::path mail = Normal(directories.mailDir);
        if (!mail.has_filename())
            mail = mail.parent_path();
        const fs::path normal = path.lexically_normal();
        if (Inside(normal, mail)) {
            const auto moved =
                MailTrash(mail.string() + "/")
                    .Move(normal.lexically_relative(mail).generic_string(), std::time(nullptr));
            return Status(C::DeleteTree, static_cast<bool>(moved));
        }
    }
    const int error = Open(*target)->DeleteTree(target->relative);
    return StatusOf(C::DeleteTree, error == ENOENT ? 0 : error);
}

LinkBuffer FileServer::FindFreeFileName(const LinkBuffer& request) const {
    std::string encoded = request.Text(layout::FindFreeFileName::Directory);
    const auto target = Locate(encoded);
    if (!target)
        return Status(C::FindFreeFileName, kRefused);
    const std::string suffix = request.Text(layout::FindFreeFileName::Suffix);
    if (suffix.find_first_of(std::string_view("\\/\0", 3)) != std::string::npos || suffix == "." ||
        suffix == "..")
        return Status(C::FindFreeFileName, false);
    const auto nameOf = [&suffix](int32_t number) {
        char digits[16];
        std::snprintf(digits, sizeof digits, "%05d", static_cast<int>(number));
        return digits + suffix;
    };
    int32_t number = 0;
    if (Open(*target)->FirstFreeName(target->relative,
                                     std::max(request.I32(layout::FindFreeFileName::First), 0),
                                     kLastFileNumber, nameOf, number) != 0)
        return Status(C::FindFreeFileName, false);
    if (encoded.size() > 1 && encoded.back() != '\\' && encoded.back() != '/')
        encoded += '\\';
    const std::string name = encoded + nameOf(number);
    if (name.size() > kTextCapacity)
        return Status(C::FindFreeFileName, false);
    LinkBuffer reply = Status(C::FindFreeFileName, true);
    reply.SetText(layout::FindFreeFileName::ReplyPath, name);
    reply.SetI32(layout::FindFreeFileName::ReplyNumber, number);
    return reply;
}

} // namespace kestrova::remote
