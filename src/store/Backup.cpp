/*
 * Packs directory trees into one archive file, and reads such archives back into named entries
 * that are then written below a directory. An archive is an optional header (signature, header
 * length, compress flag, format version) followed by entries, each a name, a 32-bit little-endian
 * data length and the data. When the flag is set, each entry is deflated on its own. CreateBackup
 * and PackDirectory build the whole archive in memory through PackTree and AppendEntry and write
 * it once. UnpackArchive and RestoreBackup parse it with ReadBackupArchive, which checks every
 * name through EntryHostPath, then write it out through WriteEntries.
 */
#include "store/Backup.h"

#include "store/InstallPaths.h"
#include "support/DirectoryLock.h"
#include "support/FileSystem.h"
#include "support/PathForm.h"
#include "support/Strings.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <zlib.h>

namespace kestrova {

namespace {

namespace fs = std::filesystem;

// Archives of format version below 2 give each name a fixed 256-byte block: a length byte, the
// name, then padding up to the block's end.
constexpr std::size_t kNameBlockSize = 256;

// Writes the value as four bytes, lowest first: 5 becomes 05 00 00 00 and -1 becomes FF FF FF FF.
void PutInt32(std::string& out, int32_t value) {
    const auto v = static_cast<uint32_t>(value);
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

// Reverse of PutInt32, reading four bytes from `at`; the caller must already have checked that
// they exist, because nothing here tests the size.
int32_t GetInt32(std::string_view bytes, std::size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<uint8_t>(bytes[at + static_cast<std::size_t>(i)]);
    return static_cast<int32_t>(v);
}

// Layout that ReadBackupArchive reads back: the signature, the header length 5 (one flag byte plus
// four version bytes), the compress flag, then the format version. The reader skips exactly
// `header length` bytes after the first eight, so any extra header bytes counted in that length
// are stepped over.
std::string Header(bool compress) {
    std::string out(kBackupSignature);
    PutInt32(out, 5);
    out.push_back(compress ? 1 : 0);
    PutInt32(out, kBackupFormatVersion);
    return out;
}

// One zlib stream of the whole input at the default level.
bool Deflate(std::string_view input, std::string& output) {
    // compressBound gives the largest size compress2 can produce for this input, so the buffer
    // never has to grow; it is then cut down to the real size.
    uLongf size = compressBound(static_cast<uLong>(input.size()));
    output.resize(size);
    if (compress2(reinterpret_cast<Bytef*>(output.data()), &size,
                  reinterpret_cast<const Bytef*>(input.data()), static_cast<uLong>(input.size()),
                  Z_DEFAULT_COMPRESSION) != Z_OK)
        return false;
    output.resize(size);
    return true;
}

// Inflates one complete zlib stream that must end exactly at the end of the
// input; at most `ceiling` bytes of output.
bool Inflate(std::string_view input, std::size_t ceiling, std::string& output) {
    output.clear();
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
        return false;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    stream.avail_in = static_cast<uInt>(input.size());
    // Output comes in 64 KiB pieces, so the ceiling is checked before each piece is kept instead
    // of after the whole stream is in memory.
    char chunk[65536];
    int rc = Z_OK;
    while (rc == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(chunk);
        stream.avail_out = sizeof chunk;
        rc = inflate(&stream, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END)
            break;
        const std::size_t produced = sizeof chunk - stream.avail_out;
        // Passing the ceiling is reported as Z_MEM_ERROR, which ends the loop and makes the result
        // false, the same as damaged data.
        if (output.size() + produced > ceiling) {
            rc = Z_MEM_ERROR;
            break;
        }
        output.append(chunk, produced);
        if (rc == Z_OK && produced == 0 && stream.avail_in == 0) {
            rc = Z_DATA_ERROR; // the stream stops short of its end
            break;
        }
    }
    // Input left over after the stream's end also fails, so an entry's stored length must cover
    // exactly one stream.
    const bool whole = rc == Z_STREAM_END && stream.avail_in == 0;
    inflateEnd(&stream);
    return whole;
}

// Appends one entry; fails when the name or the data do not fit the format.
Status AppendEntry(std::string& archive, const std::string& name, std::string_view data,
                   bool compress) {
    // The name length has to fit the single length byte the reader takes, which allows 1 to 255
    // bytes; an empty name would also read back as the end of the archive.
    if (name.empty() || name.size() > 255)
        return Status::Failure("the name \"" + name + "\" does not fit in a backup archive");
    std::string packed;
    if (compress && !Deflate(data, packed))
        return Status::Failure("cannot compress " + name);
    // With compression each entry is deflated separately, so a reader can inflate any one entry
    // without touching the others.
    const std::string_view stored = compress ? std::string_view(packed) : data;
    // The stored length is written as a signed 32-bit value and the reader rejects negative
    // lengths, so INT32_MAX is the largest entry.
    if (stored.size() > static_cast<std::size_t>(INT32_MAX))
        return Status::Failure(name + " is too large for a backup archive");
    archive.push_back(static_cast<char>(name.size()));
    archive += name;
    PutInt32(archive, static_cast<int32_t>(stored.size()));
    archive.append(stored);
    return Status::Ok();
}

bool SamePath(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    // On any error, including a path that does not exist yet, equivalent gives false, so an
    // archive that is not yet written matches nothing.
    return fs::equivalent(a, b, ec);
}

Status PackTree(std::string& archive, const fs::path& dir, const std::string& relative,
                const fs::path& archivePath, bool recursive, bool compress,
                std::string_view prefix) {
    std::error_code ec;
    std::vector<fs::directory_entry> items;
    // Items are gathered first so they can be sorted; an error part-way through the listing fails
    // the whole pack instead of packing a partial directory.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        items.push_back(*it);
    if (ec)
        return Status::Failure("cannot read the directory " + dir.string());
    // Sorting by file name makes the entry order the same on every run and on every file system.
    std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) {
        return a.path().filename() < b.path().filename();
    });
    for (const fs::directory_entry& item : items) {
        const std::string leaf = item.path().filename().string();
        std::error_code typeError;
        // Errors while finding an item's type are ignored; such an item counts as neither a
        // directory nor a regular file, so it is skipped.
        if (item.is_directory(typeError)) {
            // A link to a directory could lead out of the tree or round in a loop.
            if (recursive && !item.is_symlink(typeError)) {
                // Names inside the archive always use "\" as separator, whatever the host: file
                // b.cfg in subdirectory a is stored as prefix + "a\b.cfg".
                if (Status s = PackTree(archive, item.path(), relative + leaf + "\\", archivePath,
                                        recursive, compress, prefix);
                    !s)
                    return s;
            }
            continue;
        }
        // The archive being written is skipped, so an archive placed inside the packed tree does
        // not take in an older copy of itself.
        if (!item.is_regular_file(typeError) || SamePath(item.path(), archivePath))
            continue;
        // The writers' lock file belongs to the running installation.
        if (leaf == DirectoryLockFileName)
            continue;
        const auto bytes = ReadFileBytes(item.path().string(), static_cast<std::size_t>(INT32_MAX));
        if (!bytes)
            continue; // unreadable files are left out
        if (Status s =
                AppendEntry(archive, std::string(prefix) + relative + leaf, *bytes, compress);
            !s)
            return s;
    }
    return Status::Ok();
}

// Trims every byte up to and including the space, so control characters and NUL padding count as
// blank too.
std::string_view TrimSpaces(std::string_view text) {
    while (!text.empty() && static_cast<uint8_t>(text.front()) <= ' ')
        text.remove_prefix(1);
    while (!text.empty() && static_cast<uint8_t>(text.back()) <= ' ')
        text.remove_suffix(1);
    return text;
}

// 7 becomes "07" with twoDigits and "7" without; numbers longer than two digits are never cut.
std::string Digits(int value, bool twoDigits) {
    std::string text = std::to_string(value);
    if (twoDigits && text.size() < 2)
        text.insert(text.begin(), '0');
    return text;
}

// Letters match regardless of case, in runs: yyyy gives the four-digit year, yy its last two
// digits, and a single y is copied as text. m is month, d day, h hour, n minute and s second; each
// is two digits when its run is two or longer, otherwise unpadded. "hh:nn" with hour 9 and minute
// 7 gives "09:07", and "h" gives "9".
std::string FormatDate(std::string_view pattern, const std::tm& when) {
    std::string out;
    std::size_t i = 0;
    while (i < pattern.size()) {
        const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(pattern[i])));
        std::size_t run = 1;
        while (i + run < pattern.size() &&
               std::tolower(static_cast<unsigned char>(pattern[i + run])) == c)
            ++run;
        int value = -1;
        switch (c) {
        case 'y':
            // Only four or two letters are consumed, so the rest of a longer run is read again:
            // "yyyyy" gives the year followed by a literal y.
            if (run >= 4) {
                out += Digits(when.tm_year + 1900, false);
                i += 4;
            } else if (run >= 2) {
                out += Digits((when.tm_year + 1900) % 100, true);
                i += 2;
            } else {
                out += pattern[i++];
            }
            continue;
        case 'm':
            value = when.tm_mon + 1;
            break;
        case 'd':
            value = when.tm_mday;
            break;
        case 'h':
            value = when.tm_hour;
            break;
        case 'n':
            value = when.tm_min;
            break;
        case 's':
            value = when.tm_sec;
            break;
        default:
            out += pattern[i++];
            continue;
        }
        const bool twoDigits = run >= 2;
        out += Digits(value, twoDigits);
        // A run of three or more letters consumes two and then starts over, so "mmm" in month 3
        // gives "033".
        i += twoDigits ? 2 : 1;
    }
    return out;
}

} // namespace

// Maps an archive entry name to a host path below targetDir, or returns empty when the name could
// leave that directory or is malformed. Absolute names, empty components from doubled or trailing
// separators, "." and "..", any colon and any control byte are refused. Both separators are
// accepted and rejoined with "/": "a\b.cfg" becomes the host form of targetDir, with a "/" added
// if missing, then "a/b.cfg".
std::string EntryHostPath(std::string_view targetDir, std::string_view entryName) {
    if (entryName.empty() || entryName.front() == '\\' || entryName.front() == '/')
        return {};
    std::string relative;
    std::size_t start = 0;
    // The `<=` lets the part after the last separator be checked as well, so a name ending in a
    // separator yields an empty part and is refused.
    while (start <= entryName.size()) {
        std::size_t end = entryName.find_first_of("\\/", start);
        if (end == std::string_view::npos)
            end = entryName.size();
        const std::string_view part = entryName.substr(start, end - start);
        if (part.empty() || part == "." || part == ".." || part.find(':') != std::string_view::npos)
            return {};
        for (const char c : part) {
            if (static_cast<uint8_t>(c) < 0x20 || c == 0x7F)
                return {};
        }
        relative += (relative.empty() ? "" : "/") + std::string(part);
        start = end + 1;
    }
    std::string host = ToHostPath(targetDir);
    if (!host.empty() && host.back() != '/')
        host += '/';
    return host + relative;
}

Status PackDirectory(const std::string& archiveFile, const std::string& sourceDir, bool append,
                     bool recursive, bool compress, std::string_view namePrefix) {
    std::string archive;
    // Appending loads the existing archive whole, header included, and adds the new entries after
    // its last one.
    if (append) {
        auto existing = ReadFileBytes(archiveFile, kMaxBackupTotalBytes);
        if (!existing)
            return Status::Failure("cannot read the archive " + archiveFile);
        archive = std::move(*existing);
    } else {
        archive = Header(compress);
    }
    if (!DirectoryExists(sourceDir))
        return Status::Failure("the directory " + sourceDir + " does not exist");
    if (Status s = PackTree(archive, fs::path(sourceDir), std::string(), fs::path(archiveFile),
                            recursive, compress, namePrefix);
        !s)
        return s;
    // The file is written in one step, only after every entry was packed, so a failed pack leaves
    // the file on disk as it was.
    if (!WriteFileReplacing(archiveFile, archive))
        return Status::Failure("cannot write the archive " + archiveFile);
    return Status::Ok();
}

Status ReadBackupArchive(std::string_view bytes, std::vector<BackupEntry>& entries,
                         std::size_t maxEntryBytes, std::size_t maxTotalBytes) {
    entries.clear();
    bool compressed = false;
    int32_t version = 1;
    std::size_t at = 0;
    // Bytes without the signature are read as a headerless archive: uncompressed, version 1, with
    // entries from the first byte.
    if (bytes.size() >= 8 && bytes.substr(0, 4) == kBackupSignature) {
        const int32_t headerLength = GetInt32(bytes, 4);
        // The header length must cover at least the flag and version bytes read next, and must fit
        // within the input.
        if (headerLength < 5 || bytes.size() - 8 < static_cast<std::size_t>(headerLength))
            return Status::Failure("the archive header is damaged");
        compressed = bytes[8] != 0;
        version = GetInt32(bytes, 9);
        at = 8 + static_cast<std::size_t>(headerLength);
    }
    std::size_t total = 0;
    while (at < bytes.size()) {
        std::string name;
        if (version >= 2) {
            const std::size_t length = static_cast<uint8_t>(bytes[at]);
            // The subtraction cannot wrap, because the loop condition leaves at least one byte at
            // `at`.
            if (bytes.size() - at - 1 < length)
                return Status::Failure("the archive ends inside an entry name");
            name = bytes.substr(at + 1, length);
            at += 1 + length;
        } else {
            // In the old format the full 256-byte block must be present even when the name inside
            // it is shorter.
            if (bytes.size() - at < kNameBlockSize)
                return Status::Failure("the archive ends inside an entry name");
            const std::size_t length = static_cast<uint8_t>(bytes[at]);
            name = bytes.substr(at + 1, length);
            at += kNameBlockSize;
        }
        // A blank name, such as an all-padding block, ends the archive, and any bytes after it are
        // ignored.
        if (TrimSpaces(name).empty())
            break;
        // Every name is checked here against a root, so WriteEntries never receives a name that
        // could escape its target directory.
        if (EntryHostPath("/", name).empty())
            return Status::Failure("the archive holds an unsafe name \"" + name + "\"");
        if (bytes.size() - at < 4)
            return Status::Failure("the archive ends inside the entry " + name);
        const int32_t length = GetInt32(bytes, at);
        at += 4;
        if (length < 0 || bytes.size() - at < static_cast<std::size_t>(length))
            return Status::Failure("the archive ends inside the entry " + name);
        const std::string_view data = bytes.substr(at, static_cast<std::size_t>(length));
        at += static_cast<std::size_t>(length);
        BackupEntry entry{std::move(name), {}};
        // The ceiling shrinks by what earlier entries took, so both the per-entry and the total
        // limit hold; total never exceeds maxTotalBytes, so the subtraction cannot wrap.
        const std::size_t ceiling = std::min(maxEntryBytes, maxTotalBytes - total);
        if (!compressed) {
            if (data.size() > ceiling)
                return Status::Failure("the entry " + entry.name + " is too large");
            entry.data = data;
        } else if (!data.empty() && !Inflate(data, ceiling, entry.data)) {
            // Length 0 is the entry of a file whose compression failed: empty.
            return Status::Failure("the entry " + entry.name + " is damaged or too large");
        }
        total += entry.data.size();
        entries.push_back(std::move(entry));
    }
    return Status::Ok();
}

namespace {

// Writes the entries in archive order, creating the parent directories of nested names, and stops
// at the first failure, leaving files already written in place. The lock file check lowers the
// entry name, so that file is skipped whatever its letter case in the archive.
Status WriteEntries(const std::vector<BackupEntry>& entries, const std::string& targetDir) {
    if (!DirectoryExists(targetDir) && !ForceDirectories(targetDir))
        return Status::Failure("cannot create the directory " + targetDir);
    for (const BackupEntry& entry : entries) {
        // Never written: another program may hold a lock on it right now.
        if (LowerCase(entry.name) == DirectoryLockFileName)
            continue;
        const std::string path = EntryHostPath(targetDir, entry.name);
        const std::string parent = fs::path(path).parent_path().string();
        if (!DirectoryExists(parent) && !ForceDirectories(parent))
            return Status::Failure("cannot create the directory " + parent);
        if (!WriteFileReplacing(path, entry.data))
            return Status::Failure("cannot write " + path);
    }
    return Status::Ok();
}

} // namespace

Status UnpackArchive(const std::string& archiveFile, const std::string& targetDir) {
    const auto bytes = ReadFileBytes(archiveFile, kMaxBackupTotalBytes);
    if (!bytes)
        return Status::Failure("cannot read the archive " + archiveFile);
    std::vector<BackupEntry> entries;
    // The file read is capped at kMaxBackupTotalBytes before parsing, and the parse then applies
    // its default entry and total limits.
    if (Status s = ReadBackupArchive(*bytes, entries); !s)
        return s;
    return WriteEntries(entries, targetDir);
}

Status RestoreBackup(const InstallPaths& paths, std::string_view archiveBytes,
                     std::size_t* entryCount) {
    std::vector<BackupEntry> entries;
    if (Status s = ReadBackupArchive(archiveBytes, entries); !s)
        return s;
    // Every entry lands below the configuration directory, whichever tree it was packed from.
    std::string configDir = ToHostPath(paths.ConfigDir);
    if (!configDir.empty() && configDir.back() != '/')
        configDir += '/';
    if (Status s = WriteEntries(entries, configDir); !s)
        return s;
    if (entryCount)
        *entryCount = entries.size();
    const bool hasDomainList = std::any_of(entries.begin(), entries.end(), [](const auto& e) {
        return LowerCase(e.name) == "domains.cfg";
    });
    // When the archive holds no domain list, a current domains.cfg is removed instead of being
    // left beside the restored files. A missing file is not an error, because remove reports no
    // error for a path that does not exist.
    if (!hasDomainList) {
        std::error_code ec;
        fs::remove(configDir + "domains.cfg", ec);
        if (ec)
            return Status::Failure("the files were restored, but " + configDir +
                                   "domains.cfg could not be deleted");
    }
    return Status::Ok();
}

Status CreateBackup(const InstallPaths& paths, const std::string& archiveFile,
                    std::string* writtenFile) {
    // The pattern is expanded once, so the name reported through writtenFile is exactly the file
    // written; it is reported even when the backup then fails.
    const std::string target = ExpandDatePattern(archiveFile);
    if (writtenFile)
        *writtenFile = target;
    // All parts are packed in memory and the archive is written once, so a
    // failed backup never leaves half an archive under the target's name.
    const fs::path excluded(ToHostPath(target));
    std::string archive = Header(true);
    const std::string configDir = ToHostPath(paths.ConfigDir);
    if (!DirectoryExists(configDir))
        return Status::Failure("the directory " + configDir + " does not exist");
    // The configuration tree is packed recursively without a name prefix. The webmail
    // configuration is packed recursively and the Spam directory only at its top level, each under
    // its own prefix and only when present.
    if (Status s = PackTree(archive, fs::path(configDir), std::string(), excluded, true, true, "");
        !s)
        return s;
    std::string root = ToHostPath(paths.InstallRoot);
    if (!root.empty() && root.back() != '/')
        root += '/';
    if (DirectoryExists(root + "webmail/config/")) {
        if (Status s = PackTree(archive, fs::path(root + "webmail/config/"), std::string(),
                                excluded, true, true, kWebmailConfigPrefix);
            !s)
            return s;
    }
    if (DirectoryExists(root + "Spam/")) {
        if (Status s = PackTree(archive, fs::path(root + "Spam/"), std::string(), excluded, false,
                                true, kSpamPrefix);
            !s)
            return s;
    }
    if (!WriteFileReplacing(target, archive))
        return Status::Failure("cannot write the archive " + ToHostPath(target));
    return Status::Ok();
}

// Only the first pair of double quotes holds a pattern: backup"hhnn".bak at 9:07 gives
// backup0907.bak. A name with fewer than two quotes is returned unchanged.
std::string ExpandDatePattern(std::string_view fileName, const std::tm& when) {
    const std::size_t open = fileName.find('"');
    if (open == std::string_view::npos)
        return std::string(fileName);
    const std::size_t close = fileName.find('"', open + 1);
    if (close == std::string_view::npos)
        return std::string(fileName);
    return std::string(fileName.substr(0, open)) +
           FormatDate(fileName.substr(open + 1, close - open - 1), when) +
           std::string(fileName.substr(close + 1));
}

std::string ExpandDatePattern(std::string_view fileName) {
    // Uses the current local time through localtime_r, the POSIX form that fills the caller's
    // struct.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return ExpandDatePattern(fileName, local);
}

} // namespace kestrova
