#include "store/history/FileChangeRecorder.h"

#include "store/history/ChangeJournal.h"
#include "store/history/StoreJournal.h"

namespace kestrova {

FileChangeRecorder::FileChangeRecorder(std::string_view configDir, WriteContext context)
    : configDir_(configDir), context_(std::move(context)),
      enabled_(context_.journal && !configDir.empty()) {}

void FileChangeRecorder::Watch(std::string_view kind, std::string_view name,
                               std::string_view path) {
    if (!enabled_)
        return;
    // A file watched already keeps the bytes it had when first watched: a
    // transaction that watches a file and then replaces it (which watches
    // it again) records it once, from before the first change.
    for (const Watched& watched : watched_)
        if (watched.path == path)
            return;
    auto relative = JournalRelativePath(configDir_, path);
    if (!relative) {
        // A file of the installation's antispam directory.
        const auto spam = JournalSpamDirectory(configDir_);
        const auto below = spam ? JournalRelativePath(*spam, path) : std::nullopt;
        if (below)
            watched_.push_back({std::string(JournalKind::Antispam), *below, *below,
                                std::string(path), JournalFileBytes(path)});
        return;
    }
    if (IsJournalPath(*relative))
        return;
    // A file is named by its path below the configuration directory.
    const std::string shown =
        name.empty() && kind == JournalKind::File ? *relative : std::string(name);
    watched_.push_back(
        {std::string(kind), shown, *relative, std::string(path), JournalFileBytes(path)});
}

void FileChangeRecorder::Add(JournalObject object) {
    if (enabled_)
        extra_.push_back(std::move(object));
}

uint64_t FileChangeRecorder::Commit(std::string_view summary) {
    if (!enabled_)
        return 0;
    std::vector<JournalObject> objects;
    objects.reserve(watched_.size() + extra_.size());
    for (Watched& file : watched_)
        objects.push_back(WholeFileObject(file.kind, file.name, file.relative, file.before,
                                          JournalFileBytes(file.path)));
    for (JournalObject& object : extra_)
        objects.push_back(std::move(object));
    watched_.clear();
    extra_.clear();
    return JournalChange(context_, configDir_, summary, std::move(objects));
}

} // namespace kestrova
