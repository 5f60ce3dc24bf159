#pragma once
// Whole configuration files of the administered installation, whichever it
// is: the files of this machine (here), or those behind a Control service
// reached through the remote link (remote/client/RemoteConfigFiles.h). Editors read a file, work on the bytes and write
// them back through this one interface, so they behave the same in both
// modes. Paths are this installation's paths in either form; the remote side
// encodes them against its own directories.
//
// An access remembers what it last read or wrote of each file. Writing or
// deleting a file it knows is conditional: it goes through only while the file
// still holds those bytes, checked under the installation's writer lock (here,
// or by the Control service), and otherwise is refused with
// FileChangedRefusal(), so an edit never silently replaces a change that
// another console, kestrova-admin or another administrator made since. A file
// this access never read is written as it is asked.

#include "store/accounts/AccountOperations.h"
#include "store/files/ConfigWriter.h"
#include "store/files/FileVersions.h"
#include "support/Status.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova {

class Installation;
struct InstallPaths;

// The largest whole file an editor reads or writes through this interface
// (what travels in one message of the remote link, whose frame with the
// command's header stays below the link's ceiling).
inline constexpr std::size_t kMaxConfigFileSize = 31u * 1024u * 1024u;

struct FreeFileName {
    std::string name; // directory + five-digit number + suffix
    int32_t number = 0;
};

// The first number from `start` upward (0 when negative) for which directory
// (either form) + the number as five digits + suffix does not exist; nothing
// when the suffix names another directory or no number up to 99999 is free.
std::optional<FreeFileName> FindFreeFileName(std::string_view directory, std::string_view suffix,
                                             int32_t start = 0);

class ConfigFileAccess {
public:
    virtual ~ConfigFileAccess() = default;

    // The whole file; empty when it does not exist (callers treat an empty
    // file as no content). A file that exists but cannot be read is an error.
    virtual StoreResult<std::string> ReadWholeFile(std::string_view path) = 0;
    // Replaces the file (creating its directory when needed); on failure the
    // old contents stay. A file read or written through this access before is
    // replaced only while it holds what was read or written then.
    virtual Status WriteWholeFile(std::string_view path, std::string_view bytes) = 0;
    // Deletes the file; a file that is already gone is no failure. Conditional
    // as a write is.
    virtual Status DeleteFile(std::string_view path) = 0;
    // Deletes a directory with everything below it.
    virtual Status DeleteTree(std::string_view path) = 0;
    // Deletes a mailbox directory or a domain's mail directory: it goes into
    // the trash below the installation's mail directory.
    virtual Status DeleteMailTree(const Installation& installation, std::string_view path) = 0;
    // The first free name directory + five-digit number + suffix from `start`.
    virtual StoreResult<FreeFileName>
    FindFreeFileName(std::string_view directory, std::string_view suffix, int32_t start = 0) = 0;
    virtual bool IsRemote() const = 0;
    // The remote link these files went through has broken (never for the
    // files of this machine): a failure is the disconnection, which the
    // console reports on its own, not a refusal of the server.
    virtual bool LinkDown() const { return false; }

    // The last operation was a write or deletion refused because the file had
    // been changed by someone else since it was read (FileChangedRefusal):
    // nothing was written.
    bool LastWriteRefused() const { return lastWriteRefused_; }
    // Forgets what was read of every file: the next writes are unconditional.
    void ForgetReadVersions() { versions_.Clear(); }

protected:
    FileVersions& Versions() { return versions_; }
    void SetLastWriteRefused(bool refused) { lastWriteRefused_ = refused; }

private:
    FileVersions versions_;
    std::atomic<bool> lastWriteRefused_ = false;
};

// The files of this machine. A conditional write holds the writer lock of
// the installation whose paths are given, or else of the registered
// installation whose configuration directory holds the file.
class LocalConfigFiles final : public ConfigFileAccess {
public:
    // Every write is made in `context` (who, journalled, flushed).
    explicit LocalConfigFiles(WriteContext context, const InstallPaths* paths = nullptr)
        : context_(std::move(context)), paths_(paths) {}
    // The installation's files, each write made in the installation's
    // context as it is at the write (a console window's administrator once
    // logged in).
    explicit LocalConfigFiles(const Installation& installation);
    StoreResult<std::string> ReadWholeFile(std::string_view path) override;
    Status WriteWholeFile(std::string_view path, std::string_view bytes) override;
    Status DeleteFile(std::string_view path) override;
    Status DeleteTree(std::string_view path) override;
    Status DeleteMailTree(const Installation& installation, std::string_view path) override;
    StoreResult<FreeFileName> FindFreeFileName(std::string_view directory, std::string_view suffix,
                                               int32_t start = 0) override;
    bool IsRemote() const override { return false; }

private:
    // Every write goes through the installation's one writer (lock, check,
    // write, journal). The change of a file this access knows carries the
    // check that the file still holds what was read or written here; the
    // file holding `bytes` already is no change.
    ConfigWriter Writer(std::string_view path) const;
    ConfigWriter::Change CheckedChange(std::string_view path, const std::string& key,
                                       std::string_view bytes, std::string_view summary);
    Status Written(ConfigWriter::Outcome outcome, const ConfigWriter& writer,
                   const std::string& key, std::string_view bytes);

    WriteContext context_;
    const InstallPaths* paths_;
    const Installation* installation_ = nullptr;
};

} // namespace kestrova
