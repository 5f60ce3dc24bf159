#pragma once
// Whole files of the administered installation over the remote link: fetch a
// file (into memory or a temporary working copy), write one back, delete a
// file or a directory tree, and find a free numbered file name.
//
// Paths travel as one digit naming a base directory followed by the rest of
// the path in stored form ("\" between the parts): "1" the configuration
// directory, "3" the mail directory, "2" the program directory, "0" an
// absolute path. Each end maps the digit to its own directories, so the same
// file name works against a local and a remote installation.

#include "store/files/ConfigFileAccess.h"
#include "remote/link/CommUnit.h"
#include "store/accounts/AccountOperations.h"
#include "support/Status.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova {
class Installation;
}

namespace kestrova::remote {

// The three base directories of an installation, stored form with their
// trailing "\".
struct RemoteDirectories {
    std::string configDir;
    std::string mailDir;
    std::string programDir;
};

// The directories of an installation as its paths and settings give them.
RemoteDirectories DirectoriesOf(const Installation& installation);

// The wire form of a path (either form): the first base directory that is a
// prefix of it (configuration, mail, program, in that order) becomes its
// digit, anything else is "0" + the whole path. Windows-form directories
// (with a drive or "\\") match without regard to letter case, as their file
// systems do; directories of this machine match exactly.
std::string EncodeRemotePath(std::string_view path, const RemoteDirectories& directories);
// The stored-form path of an encoded one; a text whose first character is not
// a digit 0 to 3 is returned unchanged.
std::string DecodeRemotePath(std::string_view encoded, const RemoteDirectories& directories);

// The longest encoded path a file command carries; a longer one is refused
// by the client rather than cut into the name of another file.
inline constexpr std::size_t kRemotePathCapacity = 253;
// The largest file that travels in one message (store/files/ConfigFileAccess.h).
inline constexpr std::size_t kMaxRemoteFileSize = kMaxConfigFileSize;

// The client end of the file commands, on a link that is open and logged in.
// Paths given to it are this installation's paths (the console's own
// directories), encoded before they are sent.
class RemoteFiles {
public:
    RemoteFiles(const Installation& installation, TCommUnit& link);

    // Whether the link is still up.
    bool LinkUp() const { return link_.LinkIsUp(); }

    std::string EncodeRemotePath(std::string_view path) const;
    std::string DecodeRemotePath(std::string_view encoded) const;

    // Command 4117. To memory: the file's bytes (a file the server does not
    // have comes back empty). Otherwise the bytes go to a new temporary file
    // whose name is the result. A broken link, a refusal of the server or a
    // working copy that cannot be written is a failure.
    StoreResult<std::string> GetRemoteFile(std::string_view path, bool toMemory,
                                           uint8_t backupFlag = 0);
    // Command 4118 with the bytes of the local file `localFile` (none when it
    // is empty). A local file that cannot be read fails without sending.
    Status PutRemoteFile(std::string_view path, std::string_view localFile, uint8_t deleteFlag = 0,
                         uint8_t restoreFlag = 0);
    // Command 4118 with bytes held in memory.
    Status PutRemoteData(std::string_view path, std::string_view bytes);
    // Command 4143: writes `bytes` (with `remove`, deletes the file) only while
    // the file still holds the bytes whose digest is `expected` (a missing file
    // holds none). A file changed in between is refused with
    // FileChangedRefusal() and left as it is. A server that does not know the
    // command answers it with the status word alone: the file is then read
    // again and compared, and written with the plain 4118 (which leaves only
    // the moment between those two commands unguarded).
    Status PutRemoteDataIfUnchanged(std::string_view path, std::string_view bytes,
                                    const FileDigest& expected, bool remove = false);
    // PutRemoteFile with no bytes and the delete flag.
    Status DeleteRemoteFile(std::string_view path) { return PutRemoteFile(path, {}, 1, 0); }
    // Command 4134.
    Status DeleteRemoteTree(std::string_view path);
    // Command 4119; the name comes back as this installation's path.
    StoreResult<FreeFileName> FindFreeFileName(std::string_view directory, std::string_view suffix,
                                               int32_t start = 0);

    // The archives of 256 KiB and more ask before they are downloaded.
    static constexpr int32_t kLargeBackupBytes = 262144;
    enum class BackupOutcome { Done, Declined, Failed };
    // Command 4133 makes a configuration backup on the server; its archive is
    // then fetched (4117 with the backup flag) into `targetFile` (host or
    // stored path). `confirmSize` is asked with the archive's size when it is
    // kLargeBackupBytes or more; false declines. `failure` receives the reason
    // of a failure.
    BackupOutcome RemoteBackup(std::string_view targetFile,
                               const std::function<bool(int32_t size)>& confirmSize,
                               std::string* failure = nullptr);
    // Command 4118 with the restore flag: the server checks the archive whole
    // and writes it over its configuration.
    Status RemoteRestore(std::string_view archiveFile) {
        return PutRemoteFile({}, archiveFile, 0, 1);
    }

private:
    Status Put(std::string_view path, std::string_view bytes, uint8_t deleteFlag,
               uint8_t restoreFlag);
    StoreResult<LinkBuffer> Run(const LinkBuffer& request, std::size_t replySize);

    const Installation& installation_;
    TCommUnit& link_;
};

} // namespace kestrova::remote
