/*
 * Converts a mailbox's message files between the POP3 layout (dot-stuffed files ending in a
 * terminator, kept in the mailbox directory) and the IMAP layout (a hex header line and the raw
 * message, kept in the inbox folder). ConvertMailbox picks the source and target directories,
 * clears temporary files left by dead conversions, lists the source messages in sorted order and
 * hands each to ConvertOne. ConvertOne streams one file through a Transformer into a new temporary
 * file, syncs it, and renames it to its final name without replacing anything; when the name is
 * taken, it compares bytes. Pop3ToImapMessage and ImapToPop3File run the same Transformer over one
 * in-memory buffer.
 */
#include "store/accounts/MailboxConversion.h"

#include "support/ReadAt.h"
#include "support/Strings.h"
#include "support/UniqueFd.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace kestrova {

namespace {

// Read size of each source block, and the size the output buffer reaches before it is written out.
constexpr std::size_t kBlock = 64 * 1024;
constexpr std::size_t kHeaderLine = 26; // 24 digits, CR, LF

// Packs local time into the 32-bit DOS form: years since 1980 from bit 25, month from bit 21, day
// from 16, hour from 11, minute from 5, and seconds halved in the low five bits, so 59 seconds is
// stored as 29. A time before 1980, or one localtime_r cannot convert, gives 0.
uint32_t DosDateTimeOf(std::time_t when) {
    std::tm local{};
    if (localtime_r(&when, &local) == nullptr || local.tm_year < 80)
        return 0;
    const auto year = static_cast<uint32_t>(local.tm_year - 80);
    return (year << 25) | (static_cast<uint32_t>(local.tm_mon + 1) << 21) |
           (static_cast<uint32_t>(local.tm_mday) << 16) |
           (static_cast<uint32_t>(local.tm_hour) << 11) |
           (static_cast<uint32_t>(local.tm_min) << 5) | (static_cast<uint32_t>(local.tm_sec) / 2);
}

// The name must be strictly longer than the extension, so a file called just ".tmp" is not a
// message; the tail is compared with SameText.
bool EndsWithNoCase(std::string_view name, std::string_view extension) {
    return name.size() > extension.size() &&
           SameText(name.substr(name.size() - extension.size()), extension);
}

// True only for at least 26 bytes whose first 24 are hexadecimal digits followed by CR LF; any
// bytes after them are not looked at.
bool IsHeaderLine(std::string_view bytes) {
    if (bytes.size() < kHeaderLine || bytes.substr(24, 2) != "\r\n")
        return false;
    return std::all_of(bytes.begin(), bytes.begin() + 24,
                       [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

// The message files of `form` in the directory open as `dirFd`.
std::vector<std::string> ListMessages(int dirFd, MailboxForm form) {
    // An empty list is also the answer when the directory cannot be read.
    std::vector<std::string> names;
    // fdopendir takes ownership of the descriptor it is given, and closedir closes it, so the
    // listing works on a duplicate and the caller's dirFd stays open.
    const int copy = ::dup(dirFd);
    if (copy < 0)
        return names;
    DIR* dir = ::fdopendir(copy);
    if (!dir) {
        ::close(copy);
        return names;
    }
    ::rewinddir(dir);
    const std::string_view extension =
        form == MailboxForm::POP3 ? Pop3MessageExtension : ImapMessageExtension;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (!EndsWithNoCase(name, extension))
            continue;
        struct stat st {};
        // Looks at the entry itself, not at a link target: links, folders and other non-regular
        // entries are left out.
        if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            continue;
        names.emplace_back(name);
    }
    ::closedir(dir);
    // Sorting fixes the order in which messages are converted, whatever order readdir gives.
    std::sort(names.begin(), names.end());
    return names;
}

// Turns a stream of message bytes into the other form, block by block, so a
// "." at a line start is recognised also when the line feed before it ended
// the previous block.
class Transformer {
public:
    // Keeps three things across Feed calls: the bytes held back, whether the IMAP header line was
    // dealt with, and whether the last byte emitted was a line feed. One instance serves one
    // message, and Finish ends it.
    explicit Transformer(MailboxForm from) : from_(from) {}

    // POP3 → IMAP: everything but the last five bytes is unstuffed; the last
    // five go only when they are the terminator.
    void Feed(std::string_view in, std::string& out) {
        if (from_ == MailboxForm::POP3) {
            // Holding back five bytes means the terminator is never unstuffed before it is known
            // to be the end. With "Hi\r\n.\r\n" fed at once, "Hi" is emitted and "\r\n.\r\n" stays
            // held.
            held_.append(in);
            if (held_.size() <= Pop3Terminator.size())
                return;
            const std::size_t ready = held_.size() - Pop3Terminator.size();
            Unstuff(std::string_view(held_).substr(0, ready), out);
            held_.erase(0, ready);
            return;
        }
        // IMAP → POP3: the header line first, then the message with every
        // "." at a line start doubled again.
        if (!headerDone_) {
            // Collects at least 26 bytes so the header check sees a whole line even when it
            // arrives split over blocks. If those bytes are not a header line, all of them are
            // kept as message text.
            held_.append(in);
            if (held_.size() < kHeaderLine)
                return;
            headerDone_ = true;
            std::string rest = IsHeaderLine(held_) ? held_.substr(kHeaderLine) : held_;
            held_.clear();
            Stuff(rest, out);
            return;
        }
        Stuff(in, out);
    }

    // For POP3, the held tail is dropped when it is exactly the terminator and otherwise unstuffed
    // as message text. For IMAP, a file that ended before 26 bytes is stuffed as it stands, and
    // the POP3 terminator is always appended.
    void Finish(std::string& out) {
        if (from_ == MailboxForm::POP3) {
            if (held_ != Pop3Terminator)
                Unstuff(held_, out);
            held_.clear();
            return;
        }
        if (!headerDone_) {
            Stuff(IsHeaderLine(held_) ? std::string_view(held_).substr(kHeaderLine)
                                      : std::string_view(held_),
                  out);
            held_.clear();
        }
        out.append(Pop3Terminator);
    }

private:
    // Drops the first "." after a line feed, so "\n..x" becomes "\n.x"; the dropped dot clears the
    // flag, so only one dot goes per line start.
    void Unstuff(std::string_view in, std::string& out) {
        for (const char c : in) {
            if (afterLineFeed_ && c == '.') {
                afterLineFeed_ = false;
                continue;
            }
            out.push_back(c);
            afterLineFeed_ = c == '\n';
        }
    }
    // Adds a "." before every "." that follows a line feed, so "\n.x" becomes "\n..x".
    void Stuff(std::string_view in, std::string& out) {
        for (const char c : in) {
            if (afterLineFeed_ && c == '.')
                out.push_back('.');
            out.push_back(c);
            afterLineFeed_ = c == '\n';
        }
    }

    MailboxForm from_;
    // Bytes not yet passed on: the last five of a POP3 file, or the start of an IMAP file until
    // its header line is decided.
    std::string held_;
    bool headerDone_ = false;
    // Carries over between blocks, which lets a dot right after a block-ending line feed be
    // recognised.
    bool afterLineFeed_ = false;
};

// Adapts a string_view to the WriteAll that takes a pointer and a length.
bool WriteAll(int fd, std::string_view bytes) {
    return kestrova::WriteAll(fd, bytes.data(), bytes.size());
}

// Whether the files `a` (in aDir) and `b` (in bDir) hold the same bytes.
bool SameContent(int aDir, const std::string& a, int bDir, const std::string& b) {
    // Never waits on a pipe placed at either name.
    UniqueFd fa(::openat(aDir, a.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    // Both files are opened without following a link; if either cannot be opened, the answer is
    // "different".
    UniqueFd fb(::openat(bDir, b.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fa.ok() || !fb.ok())
        return false;
    std::array<char, 8192> x{}, y{};
    for (;;) {
        // Each block is whole but at the end of its file: the same bytes
        // give the same blocks.
        const int64_t n = ReadUpTo(fa.get(), x.data(), x.size());
        const int64_t m = ReadUpTo(fb.get(), y.data(), y.size());
        // A read error, a length difference or any differing byte ends the comparison as
        // "different"; both reads returning 0 together means both files ended at the same point.
        if (n < 0 || n != m || std::memcmp(x.data(), y.data(), static_cast<std::size_t>(n)) != 0)
            return false;
        if (n == 0)
            return true;
    }
}

// Temporary files are named like ".convert-1234-7.part", which lets a later run tell from the
// process number whether the writer still runs.
constexpr std::string_view kTempPrefix = ".convert-";
constexpr std::string_view kTempSuffix = ".part";

// Removes the temporary files that a conversion killed on the way left in the
// directory: those of a process that no longer runs.
void RemoveStaleTempFiles(int dirFd) {
    const int copy = ::dup(dirFd);
    if (copy < 0)
        return;
    DIR* dir = ::fdopendir(copy);
    if (!dir) {
        ::close(copy);
        return;
    }
    ::rewinddir(dir);
    std::vector<std::string> stale;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (!name.starts_with(kTempPrefix) || !name.ends_with(kTempSuffix))
            continue;
        const std::string_view rest = name.substr(kTempPrefix.size());
        // The process number is the text between the prefix and the first "-"; a name that does
        // not parse, or gives 0 or less, is left alone.
        const auto pid = ParseInt(rest.substr(0, rest.find('-')));
        // kill with signal 0 only tests for the process. The file goes only when kill fails with
        // ESRCH; a live process, or any other error such as lacking permission, keeps it.
        if (!pid || *pid <= 0 || (::kill(*pid, 0) == 0 || errno != ESRCH))
            continue;
        struct stat st {};
        if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            stale.emplace_back(name);
    }
    ::closedir(dir);
    // Removal waits until the listing is closed, so no unlinking happens while readdir walks the
    // same directory.
    for (const std::string& name : stale)
        ::unlinkat(dirFd, name.c_str(), 0);
}

std::string TempName() {
    // The process number keeps names apart between processes, and the atomic counter keeps them
    // apart between calls within one process, also across threads.
    static std::atomic<unsigned> counter{0};
    return std::string(kTempPrefix) + std::to_string(::getpid()) + "-" + std::to_string(++counter) +
           std::string(kTempSuffix);
}

// What happened to one message.
enum class Outcome { Converted, Skipped, WriteFailed };

struct Target {
    int dirFd;
    std::string stem; // the name before the header digits (IMAP) or ".tmp" (POP3)
};

// Attempt 0 uses the stem as it is; later attempts append "_N". For stem "m7", attempt 2 and
// digits D, the IMAP name is "m7_2-D.imap" and the POP3 name is "m7_2.tmp", so the digits matter
// only for IMAP.
std::string TargetName(MailboxForm to, const std::string& stem, const std::string& digits,
                       int attempt) {
    const std::string unique = attempt == 0 ? stem : stem + "_" + std::to_string(attempt);
    return to == MailboxForm::IMAP ? unique + "-" + digits + std::string(ImapMessageExtension)
                                   : unique + std::string(Pop3MessageExtension);
}

Outcome ConvertOne(int sourceDir, const std::string& name, MailboxForm from, const Target& target,
                   std::string& problem) {
    // Opened without following a link and without blocking on a pipe; anything that is not a
    // regular file counts as Skipped, not as a failure.
    UniqueFd in(::openat(sourceDir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    struct stat st {};
    if (!in.ok() || ::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return Outcome::Skipped;
    // The DOS time comes from the source's modification time. It names the IMAP file and, when
    // converting to IMAP, forms its header line.
    const std::string digits = ImapHeaderDigits(DosDateTimeOf(st.st_mtime));

    const std::string temp = TempName();
    UniqueFd out(::openat(target.dirFd, temp.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out.ok()) {
        problem = std::strerror(errno);
        return Outcome::WriteFailed;
    }
    // Each write failure removes the partial temporary file and puts the error text in `problem`.
    auto fail = [&](int error) {
        problem = std::strerror(error);
        ::unlinkat(target.dirFd, temp.c_str(), 0);
        return Outcome::WriteFailed;
    };
    Transformer transform(from);
    std::string buffer;
    // A POP3 source gets the IMAP header line before any message bytes.
    if (from == MailboxForm::POP3)
        buffer = digits + "\r\n";
    std::string block(kBlock, '\0');
    for (;;) {
        const int64_t n = ReadUpTo(in.get(), block.data(), block.size());
        // A read error removes the partial output but counts the message as Skipped, so the
        // conversion goes on.
        if (n < 0) {
            ::unlinkat(target.dirFd, temp.c_str(), 0);
            return Outcome::Skipped;
        }
        if (n == 0)
            break;
        transform.Feed(std::string_view(block.data(), static_cast<std::size_t>(n)), buffer);
        // Output is written in batches once a block's worth has gathered, so a large message is
        // never held whole in memory.
        if (buffer.size() >= kBlock) {
            if (!WriteAll(out.get(), buffer))
                return fail(errno);
            buffer.clear();
        }
    }
    transform.Finish(buffer);
    // fsync before the rename makes the message's bytes durable before the file appears under a
    // name the server reads.
    if (!WriteAll(out.get(), buffer) || ::fsync(out.get()) != 0)
        return fail(errno);
    // The message keeps the owner-only mode of the temporary file.
    for (int attempt = 0;; ++attempt) {
        const std::string final =
            TargetName(from == MailboxForm::POP3 ? MailboxForm::IMAP : MailboxForm::POP3,
                       target.stem, digits, attempt);
        // RENAME_NOREPLACE fails with EEXIST instead of replacing a file, so nothing already in
        // the target is overwritten.
        if (::renameat2(target.dirFd, temp.c_str(), target.dirFd, final.c_str(),
                        RENAME_NOREPLACE) == 0)
            return Outcome::Converted;
        // Gives up on any error other than EEXIST, or once names up to "_9999" are all taken by
        // other content; either way the temporary file is removed.
        if (errno != EEXIST || attempt >= 9999)
            return fail(errno);
        // Converted before (the sources are kept, so switching back and forth
        // meets its own earlier output): the same bytes count as done; a
        // different message of that name is kept and this one takes another.
        if (SameContent(target.dirFd, temp, target.dirFd, final)) {
            ::unlinkat(target.dirFd, temp.c_str(), 0);
            return Outcome::Converted;
        }
    }
}

} // namespace

// For example, 0x1A2B pads to "00001A2B" after the sixteen zeros, making the 24 digits a header
// line needs.
std::string ImapHeaderDigits(uint32_t dosDateTime) {
    return "0000000000000000" + PadLeft(HexText(dosDateTime, true), 8, '0');
}

std::vector<std::string> MailboxMessages(const std::string& mailboxDir, MailboxForm form) {
    // Gives an empty list when the mailbox cannot be opened as a directory, and for an IMAP
    // mailbox whose inbox is missing or is a link.
    UniqueFd dir(::open(mailboxDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.ok())
        return {};
    if (form == MailboxForm::POP3)
        return ListMessages(dir.get(), form);
    UniqueFd inbox(::openat(dir.get(), std::string(ImapInboxFolder).c_str(),
                            O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    return inbox.ok() ? ListMessages(inbox.get(), form) : std::vector<std::string>{};
}

Status ConvertMailbox(const std::string& mailboxDir, MailboxForm from,
                      MailboxConversionResult& result, const MailboxConversionProgress& progress) {
    // The result is reset first, so every early return reports zero counts.
    result = {};
    UniqueFd dir(::open(mailboxDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.ok())
        return Status::Failure("cannot open the mailbox " + mailboxDir + ": " +
                               std::strerror(errno));
    const std::string inboxName(ImapInboxFolder);
    // A POP3 mailbox with no messages returns before any inbox folder is created.
    if (from == MailboxForm::POP3 && ListMessages(dir.get(), from).empty())
        return Status::Ok();
    // An existing inbox is accepted here; the open below checks that it is a real folder.
    if (from == MailboxForm::POP3 && ::mkdirat(dir.get(), inboxName.c_str(), 0700) != 0 &&
        errno != EEXIST)
        return Status::Failure("cannot make the folder " + mailboxDir + "/" + inboxName + ": " +
                               std::strerror(errno));
    UniqueFd inbox(
        ::openat(dir.get(), inboxName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // ELOOP means "inbox" is a symbolic link, and ENOTDIR means it is not a directory. An IMAP
    // mailbox with no inbox at all has nothing to convert, so it succeeds.
    if (!inbox.ok()) {
        if (from == MailboxForm::IMAP && errno == ENOENT)
            return Status::Ok();
        return Status::Failure("cannot open the folder " + mailboxDir + "/" + inboxName +
                               (errno == ELOOP || errno == ENOTDIR
                                    ? " (it is not a folder)"
                                    : ": " + std::string(std::strerror(errno))));
    }
    const int sourceDir = from == MailboxForm::POP3 ? dir.get() : inbox.get();
    const int targetDir = from == MailboxForm::POP3 ? inbox.get() : dir.get();
    // Leftovers of killed runs are cleared before writing, so they do not pile up in the folder
    // the server reads.
    RemoveStaleTempFiles(targetDir);
    const std::vector<std::string> names = ListMessages(sourceDir, from);
    const int total = static_cast<int>(names.size());
    for (int i = 0; i < total; ++i) {
        // The check comes before each message, so cancelling keeps every earlier message converted
        // and returns success with `cancelled` set.
        if (progress && !progress(i, total)) {
            result.cancelled = true;
            return Status::Ok();
        }
        const std::string& name = names[static_cast<std::size_t>(i)];
        std::string stem;
        // The stem drops the extension, and for IMAP also everything from the last "-", so
        // "m7-D.imap" gives "m7". An IMAP name without a dash keeps its whole base name.
        if (from == MailboxForm::POP3) {
            stem = name.substr(0, name.size() - Pop3MessageExtension.size());
        } else {
            stem = name.substr(0, name.size() - ImapMessageExtension.size());
            if (const auto dash = stem.rfind('-'); dash != std::string::npos)
                stem.erase(dash);
        }
        std::string problem;
        switch (ConvertOne(sourceDir, name, from, Target{targetDir, stem}, problem)) {
        case Outcome::Converted:
            ++result.converted;
            break;
        case Outcome::Skipped:
            ++result.skipped;
            break;
        case Outcome::WriteFailed:
            // The first write failure ends the run; messages converted before it stay in place.
            return Status::Failure("cannot write the converted message of " + name + ": " +
                                   problem);
        }
    }
    // A last call reports completion; its answer is ignored because nothing is left to stop.
    if (progress)
        (void)progress(total, total);
    return Status::Ok();
}

// The result has no header line. Traced through Feed and Finish, "A\r\n..b\r\n.\r\n" gives
// "A\r\n.b", since the CR LF before the final dot is part of the held terminator.
std::string Pop3ToImapMessage(std::string_view pop3File) {
    Transformer t(MailboxForm::POP3);
    std::string out;
    t.Feed(pop3File, out);
    t.Finish(out);
    return out;
}

// Traced, a valid header line followed by "H\r\n" gives "H\r\n\r\n.\r\n": the header is removed,
// line-start dots are doubled and the terminator is appended.
std::string ImapToPop3File(std::string_view imapFile) {
    Transformer t(MailboxForm::IMAP);
    std::string out;
    t.Feed(imapFile, out);
    t.Finish(out);
    return out;
}

} // namespace kestrova
