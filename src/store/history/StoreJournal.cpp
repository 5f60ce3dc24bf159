/*
 * Feeds the store's writes into the change journal and keeps the process-wide bookkeeping those
 * writes need. WholeFileObject and RecordObject pack before/after bytes into objects.
 * JournalChange and JournalChanges drop unchanged objects, then hand the rest either to the
 * calling thread's open JournalBatch or to a ChangeJournal of the configuration directory. Failed
 * appends bump a counter and remember their message under one mutex, and callers compare that
 * counter before and after a command. A second mutex guards the registry of configuration and
 * antispam directories that JournalRootOf searches; every directory there is kept in
 * HostDirectory's form, so plain string comparison matches.
 */
#include "store/history/StoreJournal.h"

#include "store/history/ChangeJournal.h"
#include "store/history/JournalBatch.h"
#include "support/PathForm.h"

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kestrova {

namespace {

// The result always ends in one "/" and has no "//" or "/./" in it, so directories registered and
// looked up in different spellings compare equal as plain strings.
std::string HostDirectory(std::string_view dir) {
    std::string host = ToHostPath(dir);
    // Most spellings need no cleaning: no "//", no "." component.
    bool simple = true;
    for (std::size_t i = 0; simple && i + 1 < host.size(); ++i)
        simple = !(host[i] == '/' &&
                   (host[i + 1] == '/' ||
                    (host[i + 1] == '.' && (i + 2 == host.size() || host[i + 2] == '/'))));
    if (simple) {
        if (host.empty() || host.back() != '/')
            host.push_back('/');
        return host;
    }
    // "a/./b" and "a//b" spell the same directory.
    std::string clean;
    // A "." is dropped only when the kept text ends in "/", and the slash after it is then skipped
    // as a repeat: "a/./b" keeps "a/", skips ".", skips "/", then adds "b", giving "a/b/". A
    // leading "." and any ".." are kept as written.
    for (std::size_t i = 0; i < host.size(); ++i) {
        if (host[i] == '/' && !clean.empty() && clean.back() == '/')
            continue;
        if (host[i] == '.' && (i + 1 == host.size() || host[i + 1] == '/') && !clean.empty() &&
            clean.back() == '/')
            continue;
        clean.push_back(host[i]);
    }
    if (clean.empty() || clean.back() != '/')
        clean.push_back('/');
    return clean;
}

// Function-local statics are built on first use rather than at static initialisation. This mutex
// guards Roots().
std::mutex& RootsMutex() {
    static std::mutex mutex;
    return mutex;
}

// One registered installation; the antispam directory is optional.
struct JournalRoot {
    std::string configDir; // as HostDirectory writes it
    std::string spamDir;   // empty: none registered
};

std::vector<JournalRoot>& Roots() {
    static std::vector<JournalRoot> roots;
    return roots;
}

// Guards JournalFailureCount and LastFailureText, so a failure updates both in one locked step.
std::mutex& FailureMutex() {
    static std::mutex mutex;
    return mutex;
}

uint64_t& JournalFailureCount() {
    static uint64_t count = 0;
    return count;
}

std::string& LastFailureText() {
    static std::string text;
    return text;
}

// The command that made the change hears of it and fails (or is undone).
void RecordAppendFailure(const std::string& why) {
    std::lock_guard<std::mutex> guard(FailureMutex());
    ++JournalFailureCount();
    LastFailureText() = why;
}

} // namespace

// Example: configDir "/srv/k/config" and path "/srv/k/config/lists/a.txt" give the base
// "/srv/k/config/" and the relative path "lists/a.txt".
std::optional<std::string> JournalRelativePath(std::string_view configDir, std::string_view path) {
    const std::string base = HostDirectory(configDir);
    std::string file = ToHostPath(path);
    {
        // The file path gets the same cleaning, then loses the "/" HostDirectory appended, so
        // "/srv/k/config//lists/./a" becomes "/srv/k/config/lists/a".
        std::string clean = HostDirectory(file);
        clean.pop_back();
        file = clean;
    }
    // The file must be strictly longer than the base and start with it. The directory itself
    // ("/srv/k/config") fails the length test. Because the base ends in "/", "/srv/k/configs/x"
    // does not match.
    if (file.size() <= base.size() || file.compare(0, base.size(), base) != 0)
        return std::nullopt;
    std::string relative = file.substr(base.size());
    // ".." could lead back out.
    if (relative == ".." || relative.starts_with("../") ||
        relative.find("/../") != std::string::npos || relative.ends_with("/.."))
        return std::nullopt;
    return relative;
}

JournalObject WholeFileObject(std::string_view kind, std::string_view name,
                              std::string_view relative, const std::optional<std::string>& before,
                              const std::optional<std::string>& after) {
    JournalObject object;
    object.kind = kind;
    object.name = name;
    object.file = relative;
    object.existedBefore = before.has_value();
    object.existsAfter = after.has_value();
    // If either side cannot be stored, both are reset to empty packed bytes, and the object then
    // differs from an unchanged one only by its existence flags.
    if (!object.SetBefore(before.value_or(std::string())) ||
        !object.SetAfter(after.value_or(std::string())))
        object.SetPacked({}, 0, {}, 0);
    return object;
}

JournalObject RecordObject(std::string_view kind, std::string_view name, std::string_view relative,
                           int64_t offset, std::optional<std::span<const uint8_t>> before,
                           std::optional<std::span<const uint8_t>> after) {
    // Packed straight from the caller's bytes, without a copy of each side.
    const auto view = [](std::optional<std::span<const uint8_t>> bytes) {
        // An absent side becomes an empty view; existedBefore and existsAfter, taken from
        // has_value, tell an absent record from an empty one.
        return bytes ? std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size())
                     : std::string_view();
    };
    JournalObject object;
    object.kind = kind;
    object.name = name;
    object.file = relative;
    object.offset = offset;
    object.existedBefore = before.has_value();
    object.existsAfter = after.has_value();
    if (!object.SetBefore(view(before)) || !object.SetAfter(view(after)))
        object.SetPacked({}, 0, {}, 0);
    return object;
}

uint64_t JournalChange(const WriteContext& context, std::string_view configDir,
                       std::string_view summary, std::vector<JournalObject> objects) {
    // The four-argument form asks for a flush.
    return JournalChange(context, configDir, summary, std::move(objects), true);
}

uint64_t JournalChange(const WriteContext& context, std::string_view configDir,
                       std::string_view summary, std::vector<JournalObject> objects, bool flush) {
    if (!context.journal)
        return 0;
    // An object is dropped only when its existence, plain sizes and packed bytes all match. A file
    // created empty (existedBefore false, existsAfter true) is kept.
    std::erase_if(objects, [](const JournalObject& object) {
        return object.existedBefore == object.existsAfter &&
               object.PlainBeforeSize() == object.PlainAfterSize() &&
               object.PackedBefore() == object.PackedAfter();
    });
    if (objects.empty())
        return 0;
    // Inside a batch nothing is written here and no id exists yet, so 0 is returned just as for an
    // empty change.
    if (JournalBatch* batch = JournalBatch::Current()) {
        batch->Add(std::move(objects), summary, flush);
        return 0;
    }
    JournalEntry entry;
    entry.who = context.actor.who;
    entry.program = context.actor.program;
    entry.address = context.actor.address;
    entry.summary = summary;
    entry.objects = std::move(objects);
    ChangeJournal journal(configDir);
    // The entry is flushed only when the caller asks for it and the context is durable.
    const auto id = journal.Append(std::move(entry), flush && context.durable);
    // A failed append leaves the change on disk; it is only counted for JournalAppendFailures, and
    // 0 is returned.
    if (!id) {
        RecordAppendFailure(id.message());
        return 0;
    }
    return *id;
}

uint64_t JournalChanges(const WriteContext& context, std::string_view configDir,
                        std::vector<JournalEntry> entries, bool flush) {
    if (!context.journal)
        return 0;
    for (JournalEntry& entry : entries) {
        // An entry that already names someone keeps its actor. Only an entry with an empty who
        // gets the context's who, program and address together.
        if (entry.who.empty()) {
            entry.who = context.actor.who;
            entry.program = context.actor.program;
            entry.address = context.actor.address;
        }
        std::erase_if(entry.objects, [](const JournalObject& object) {
            return object.existedBefore == object.existsAfter &&
                   object.PlainBeforeSize() == object.PlainAfterSize() &&
                   object.PackedBefore() == object.PackedAfter();
        });
    }
    // Entries are trimmed after their objects, so an entry whose objects were all unchanged
    // disappears, and the id returned belongs to the first entry still written.
    std::erase_if(entries, [](const JournalEntry& entry) { return entry.objects.empty(); });
    if (entries.empty())
        return 0;
    if (JournalBatch* batch = JournalBatch::Current()) {
        // Only objects, summary and flush reach the batch; the entries' own actors are not passed
        // on.
        for (JournalEntry& entry : entries)
            batch->Add(std::move(entry.objects), entry.summary, flush);
        return 0;
    }
    ChangeJournal journal(configDir);
    const auto id = journal.AppendAll(std::move(entries), flush && context.durable);
    if (!id) {
        RecordAppendFailure(id.message());
        return 0;
    }
    return *id;
}

uint64_t JournalAppendFailures() {
    std::lock_guard<std::mutex> guard(FailureMutex());
    return JournalFailureCount();
}

// The subtraction is clamped: undoing 5 while only 3 failures are counted leaves 0 rather than
// wrapping the unsigned count.
void JournalAppendFailuresUndone(uint64_t count) {
    std::lock_guard<std::mutex> guard(FailureMutex());
    JournalFailureCount() -= std::min(count, JournalFailureCount());
}

std::string LastJournalAppendFailure() {
    std::lock_guard<std::mutex> guard(FailureMutex());
    return LastFailureText();
}

uint64_t JournalRecordChange(const WriteContext& context, std::string_view configDir,
                             std::string_view summary, std::string_view kind, std::string_view name,
                             std::string_view path, int64_t offset,
                             std::optional<std::span<const uint8_t>> before,
                             std::optional<std::span<const uint8_t>> after, bool createdFile,
                             bool flush) {
    if (!context.journal)
        return 0;
    // A record of the account database has no file.
    const std::string relative =
        path.empty() ? std::string() : JournalRelativePath(configDir, path).value_or("");
    std::vector<JournalObject> objects;
    objects.push_back(RecordObject(kind, name, relative, offset, before, after));
    objects.back().createdFile = createdFile;
    return JournalChange(context, configDir, summary, std::move(objects), flush);
}

uint64_t JournalEvent(const WriteContext& context, std::string_view configDir,
                      std::string_view summary, std::string_view kind, std::string_view name) {
    if (!context.journal)
        return 0;
    JournalObject object;
    object.kind = kind;
    object.name = name;
    object.existedBefore = false;
    object.existsAfter = true;
    // The marker byte keeps the object apart from an unchanged one.
    if (!object.SetAfter(name))
        return 0;
    std::vector<JournalObject> objects;
    objects.push_back(std::move(object));
    // The overload without `flush` is used, so the entry is flushed when the context is durable.
    return JournalChange(context, configDir, summary, std::move(objects));
}

std::optional<std::string> JournalFileBytes(std::string_view path) {
    const std::string host = ToHostPath(path);
    // O_NOFOLLOW makes open fail on a symbolic link, and O_NONBLOCK keeps a FIFO from blocking it;
    // fstat below then refuses anything that is not a regular file.
    const int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    struct stat info {};
    std::optional<std::string> bytes;
    // A file larger than JournalObjectCeiling yields nothing, exactly like a missing one.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
        static_cast<std::size_t>(info.st_size) <= JournalObjectCeiling) {
        std::string data(static_cast<std::size_t>(info.st_size), '\0');
        std::size_t done = 0;
        while (done < data.size()) {
            const ssize_t got = ::read(fd, data.data() + done, data.size() - done);
            // A read error or an early end stops the loop, and the data is cut to what was read,
            // so a file that shrank after fstat gives its shorter bytes.
            if (got <= 0)
                break;
            done += static_cast<std::size_t>(got);
        }
        data.resize(done);
        bytes = std::move(data);
    }
    ::close(fd);
    return bytes;
}

void RegisterJournalRoot(std::string_view configDir, std::string_view spamDir) {
    if (configDir.empty())
        return;
    const std::string root = HostDirectory(configDir);
    const std::string spam = spamDir.empty() ? std::string() : HostDirectory(spamDir);
    std::lock_guard<std::mutex> guard(RootsMutex());
    auto& roots = Roots();
    // Registering the same directory again keeps one entry. A later antispam directory replaces
    // the stored one; a call without one leaves it as it was.
    const auto known = std::find_if(roots.begin(), roots.end(),
                                    [&root](const JournalRoot& r) { return r.configDir == root; });
    if (known == roots.end())
        roots.push_back({root, spam});
    else if (!spam.empty())
        known->spamDir = spam;
}

std::optional<std::string> JournalRootOf(std::string_view path) {
    std::lock_guard<std::mutex> guard(RootsMutex());
    std::optional<std::string> best;
    // The longest matching configuration directory wins: with "/a/" and "/a/b/" registered,
    // "/a/b/c" belongs to "/a/b/". Antispam directories are tried only when no configuration
    // directory matches, first match in registration order.
    for (const JournalRoot& root : Roots()) {
        if (JournalRelativePath(root.configDir, path) &&
            (!best || root.configDir.size() > best->size()))
            best = root.configDir;
    }
    if (best)
        return best;
    for (const JournalRoot& root : Roots()) {
        if (!root.spamDir.empty() && JournalRelativePath(root.spamDir, path))
            return root.configDir;
    }
    return std::nullopt;
}

std::optional<std::string> JournalSpamDirectory(std::string_view configDir) {
    if (configDir.empty())
        return std::nullopt;
    // The lookup compares HostDirectory forms, so any spelling that cleans to the registered one
    // finds it.
    const std::string root = HostDirectory(configDir);
    std::lock_guard<std::mutex> guard(RootsMutex());
    for (const JournalRoot& known : Roots()) {
        if (known.configDir == root && !known.spamDir.empty())
            return known.spamDir;
    }
    return std::nullopt;
}

} // namespace kestrova
