/*
 * Answers the remote link's file commands on the host. Answer sends each command to its handler,
 * and each handler first maps the request's encoded path to a host path with Resolve before acting
 * on the file system. Resolve picks the base directory from the path's leading digit and keeps the
 * result under it unless allowAnyPath_ is set. Replies are built by Status, so a refused path and
 * a failed operation give the same failure word. Directories() reads the installation's
 * directories on every call, unless FixDirectories has stored a copy in fixed_.
 */
#include "remote/FileServer.h"

#include "remote/RemoteFiles.h"
#include "store/Installation.h"
#include "support/FileSystem.h"
#include "support/PathForm.h"

#include <filesystem>

namespace kestrova::remote {

namespace fs = std::filesystem;

namespace {

using C = LinkCommand;

constexpr int32_t kFailed = 1;

// The status word alone; a free file name's reply has its fields after it.
// (A read's reply is the status word and the file's bytes, so nothing else
// may follow the status of an empty or refused read.)
LinkBuffer Status(C command, bool ok) {
    // FindFreeFileName's reply takes the command's full size so that its name and number can be
    // written after the status word; every other status reply is 4 bytes.
    LinkBuffer reply(command == C::FindFreeFileName ? SentSize(command) : 4);
    reply.SetI32(0, ok ? 0 : kFailed);
    return reply;
}

// Whether a relative stored path has a ".." part.
bool Climbs(std::string_view rest) {
    // Splits on both "\\" and "/", and the loop runs once past the last separator, so a trailing
    // ".." part is checked too. For example, "a\\.." finds ".." as its second part.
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
    // Normalising removes "." and ".." parts, so the result compares with the normalised paths
    // Resolve builds.
    return fs::path(ToHostPath(IncludeBackslash(storedDirectory, false))).lexically_normal();
}

// Whether `path` is `base` or lies below it (both normalised).
bool Inside(const fs::path& path, const fs::path& base) {
    // Compares the two paths part by part, and a base ending in a separator has a final empty part
    // that matches whatever follows. For example, base "/srv/mail/" accepts "/srv/mail" and
    // "/srv/mail/x" but refuses "/srv/mailbox".
    auto p = path.begin();
    for (auto b = base.begin(); b != base.end(); ++b, ++p) {
        if (b->empty() && std::next(b) == base.end())
            return true; // the trailing empty part of "dir/"
        if (p == path.end() || *p != *b)
            return false;
    }
    return true;
}

} // namespace

bool FileServer::Handles(LinkCommand command) {
    return command == C::ReadFile || command == C::WriteFile || command == C::DeleteTree ||
           command == C::FindFreeFileName;
}

LinkBuffer FileServer::Answer(LinkCommand command, const LinkBuffer& request) const {
    switch (command) {
    case C::ReadFile:
        return ReadFile(request);
    case C::WriteFile:
        return WriteFile(request);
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
    // The first character picks the base: "0" an absolute host path, "1" the configuration, "2"
    // the program and "3" the mail directory.
    const char digit = encoded.front();
    if (digit < '0' || digit > '3')
        return std::nullopt;
    const std::string_view rest = encoded.substr(1);
    if (digit == '0') {
        if (!allowAnyPath_)
            return std::nullopt;
        const std::string host = ToHostPath(rest);
        // Only a host path starting with "/" counts as absolute.
        if (host.empty() || host.front() != '/')
            return std::nullopt;
        return fs::path(host).lexically_normal().string();
    }
    const RemoteDirectories directories = Directories();
    const std::string& base = digit == '1'   ? directories.configDir
                              : digit == '2' ? directories.programDir
                                             : directories.mailDir;
    // A base directory the installation does not have refuses its paths even when any path is
    // allowed.
    if (base.empty() || (!allowAnyPath_ && Climbs(rest)))
        return std::nullopt;
    // The whole encoded path, digit included, is decoded and normalised, then checked against the
    // normalised base. A path that leaves the base once decoded is still refused.
    const fs::path path =
        fs::path(ToHostPath(DecodeRemotePath(encoded, directories))).lexically_normal();
    if (!allowAnyPath_ && !Inside(path, Normal(base)))
        return std::nullopt;
    return path.string();
}

LinkBuffer FileServer::ReadFile(const LinkBuffer& request) const {
    // The backup archive (the backup flag) is not made by this service.
    if (request.U8(259) != 0)
        return Status(C::ReadFile, false);
    const auto path = Resolve(request.Text(4, kRemotePathCapacity));
    if (!path)
        return Status(C::ReadFile, false);
    std::error_code ec;
    const fs::file_status status = fs::status(*path, ec);
    // A file that is not there is no content; anything there that cannot be
    // read whole is a failure, so a client never takes it for an empty file.
    if (status.type() == fs::file_type::not_found)
        return Status(C::ReadFile, true);
    if (ec || status.type() != fs::file_type::regular)
        return Status(C::ReadFile, false);
    // Reading one byte past the limit tells a file of exactly kMaxRemoteFileSize bytes from a
    // larger one, which is refused.
    const auto bytes = ReadFileBytes(*path, kMaxRemoteFileSize + 1);
    if (!bytes || bytes->size() > kMaxRemoteFileSize)
        return Status(C::ReadFile, false);
    // The file's bytes follow the 4-byte status word, so an empty file gives a reply the same size
    // as a missing one.
    LinkBuffer reply(4 + bytes->size());
    reply.SetBytes(4, *bytes);
    return reply;
}

LinkBuffer FileServer::WriteFile(const LinkBuffer& request) const {
    // A restore of the configuration is not carried out by this service.
    if (request.U8(259) != 0)
        return Status(C::WriteFile, false);
    const auto path = Resolve(request.Text(4, kRemotePathCapacity));
    if (!path)
        return Status(C::WriteFile, false);
    std::error_code ec;
    // symlink_status makes the type checks below see a link itself, not what it points to.
    const fs::file_status status = fs::symlink_status(*path, ec);
    // A nonzero byte at offset 258 asks for deletion. A missing file counts as done, and a
    // directory is refused.
    if (request.U8(258) != 0) {
        if (status.type() == fs::file_type::not_found)
            return Status(C::WriteFile, true);
        if (ec || status.type() == fs::file_type::directory)
            return Status(C::WriteFile, false);
        return Status(C::WriteFile, fs::remove(*path, ec) && !ec);
    }
    const std::size_t header = SentSize(C::WriteFile);
    // The file's bytes are whatever follows the write command's fixed header. Answer's
    // precondition that the request holds at least that size keeps this subtraction from wrapping.
    const std::size_t length = request.Size() - header;
    if (length > kMaxRemoteFileSize || status.type() == fs::file_type::directory)
        return Status(C::WriteFile, false);
    const fs::path parent = fs::path(*path).parent_path();
    // An error in creating the parents is not returned on its own; the result of the write decides
    // the reply.
    if (!parent.empty() && !fs::is_directory(parent, ec))
        fs::create_directories(parent, ec);
    return Status(C::WriteFile, WriteFileReplacing(*path, request.Bytes(header, length)));
}

LinkBuffer FileServer::DeleteTree(const LinkBuffer& request) const {
    const auto path = Resolve(request.Text(4, kRemotePathCapacity));
    if (!path)
        return Status(C::DeleteTree, false);
    const fs::path target(*path);
    const RemoteDirectories directories = Directories();
    // Inside(base, target) holds when the target is a base directory or one of its parents.
    // Deleting the mail directory or the directory holding it is refused, while a subdirectory of
    // it is allowed.
    for (const std::string* base :
         {&directories.configDir, &directories.mailDir, &directories.programDir}) {
        if (!base->empty() && Inside(Normal(*base), target))
            return Status(C::DeleteTree, false);
    }
    // The file system root and an empty path are refused too, even when any path is allowed.
    if (target == target.root_path() || target.empty())
        return Status(C::DeleteTree, false);
    std::error_code ec;
    // A symbolic link is not a directory here, so a link to a directory is refused rather than
    // followed.
    const fs::file_status status = fs::symlink_status(target, ec);
    if (status.type() == fs::file_type::not_found)
        return Status(C::DeleteTree, true);
    if (ec || status.type() != fs::file_type::directory)
        return Status(C::DeleteTree, false);
    return Status(C::DeleteTree, kestrova::DeleteTree(*path));
}

LinkBuffer FileServer::FindFreeFileName(const LinkBuffer& request) const {
    // The encoded directory is read from offset 8, the name from offset 264 and an integer from
    // offset 4. All three are passed as they stand to remote::FindFreeFileName.
    std::string encoded = request.Text(8);
    const auto directory = Resolve(encoded);
    if (!directory)
        return Status(C::FindFreeFileName, false);
    const auto found = remote::FindFreeFileName(*directory, request.Text(264), request.I32(4));
    if (!found)
        return Status(C::FindFreeFileName, false);
    // The reply name keeps the client's encoded form: a separator is added unless the path is a
    // bare digit or already ends in one, then only the found file name is appended. For example,
    // "3mail" and "x.tmp" give "3mail\\x.tmp".
    if (encoded.size() > 1 && encoded.back() != '\\' && encoded.back() != '/')
        encoded += '\\';
    const std::string name = encoded + fs::path(ToHostPath(found->name)).filename().string();
    // A name longer than the reply's text field is refused rather than cut.
    if (name.size() > kTextCapacity)
        return Status(C::FindFreeFileName, false);
    LinkBuffer reply = Status(C::FindFreeFileName, true);
    reply.SetText(520, name);
    reply.SetI32(776, found->number);
    return reply;
}

} // namespace kestrova::remote
