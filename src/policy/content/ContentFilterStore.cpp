/*
 * Reads and writes the content filter list and the per-filter files it names. The list is a run of
 * fixed-size records, and every change to it goes through Modify. Modify locks the configuration
 * directory when local, reads the current bytes and lets a callback edit the parsed records. It
 * then writes them back, redoing the whole step when the file changed in between. Stored names
 * become paths through Resolve, which refuses names leaving the configuration directory.
 * OpenFilter and SaveFilterFiles load and store a filter's conditions, action block and header
 * text together, creating file names as needed and changing the record in place.
 */
#include "policy/content/ContentFilterStore.h"

#include "store/files/ConfigFileAccess.h"
#include "remote/client/RemoteFiles.h"
#include "support/FileSystem.h"
#include "support/PathForm.h"

#include <algorithm>
#include <cstring>

namespace kestrova::policy {

namespace {

// How often a change through the link is redone when another program keeps
// changing the list between the read and the write.
constexpr int kRemoteAttempts = 5;

// Keeps the text after the last backslash or slash; a name with neither is returned whole.
std::string FileNameOnly(std::string_view path) {
    const std::size_t slash = path.find_last_of("\\/");
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Positions are zero-based in code and one-based in messages: position 0 reads "1".
std::string PositionText(int32_t position) {
    return std::to_string(position + 1);
}

Status NoEntry(int32_t position, std::size_t count) {
    return Status::Failure("there is no content filter " + PositionText(position) +
                           " (the list has " + std::to_string(count) + ")");
}

} // namespace

// Every path below is configDir_ followed directly by a name, so configDir_ is kept in the form
// IncludeBackslash gives it here.
ContentFilterStore::ContentFilterStore(ConfigFileAccess& files, std::string configDir)
    : files_(files), configDir_(IncludeBackslash(configDir, true, true)) {}

std::string ContentFilterStore::ListPath() const {
    return configDir_ + std::string(ContentListFileName);
}

std::vector<TContentFilterRecord> ContentFilterStore::ParseList(std::string_view bytes) {
    // Takes whole records only; bytes after the last full record are not read. 2300 bytes give two
    // records of 1108, with 84 bytes left over.
    std::vector<TContentFilterRecord> records(bytes.size() / TContentFilterRecord::Size);
    for (std::size_t i = 0; i < records.size(); ++i)
        std::memcpy(records[i].Raw().Data(), bytes.data() + i * TContentFilterRecord::Size,
                    TContentFilterRecord::Size);
    return records;
}

std::vector<TContentCondition> ContentFilterStore::ParseConditions(std::string_view bytes) {
    std::vector<TContentCondition> conditions(bytes.size() / TContentCondition::Size);
    for (std::size_t i = 0; i < conditions.size(); ++i)
        std::memcpy(conditions[i].Raw().Data(), bytes.data() + i * TContentCondition::Size,
                    TContentCondition::Size);
    return conditions;
}

std::string
ContentFilterStore::SerializeConditions(const std::vector<TContentCondition>& conditions) {
    std::string bytes;
    bytes.reserve(conditions.size() * TContentCondition::Size);
    for (const TContentCondition& condition : conditions)
        bytes.append(reinterpret_cast<const char*>(condition.Raw().Data()),
                     TContentCondition::Size);
    return bytes;
}

// Remote access takes no lock. Locally the directory is created first so that the lock can be
// taken in it, and the lock is held through the caller's object.
Status ContentFilterStore::LockLocal(DirectoryLock& lock) {
    if (files_.IsRemote())
        return Status::Ok();
    if (!ForceDirectories(configDir_))
        return Status::Failure("cannot create the configuration directory " +
                               ToHostPath(configDir_));
    return DirectoryLock::Acquire(configDir_, lock);
}

StoreResult<ContentFilterStore::ListBytes> ContentFilterStore::ReadListBytes() {
    auto bytes = files_.ReadWholeFile(ListPath());
    if (!bytes)
        return bytes.status();
    // A non-empty list is used as it is; only an empty one makes the moved list count.
    if (!bytes->empty())
        return ListBytes{std::move(*bytes), false};
    // A failure to read the moved list is taken as no list, which gives an empty result.
    auto moved = files_.ReadWholeFile(configDir_ + std::string(ContentListMovedName));
    if (moved && !moved->empty())
        return ListBytes{std::move(*moved), true};
    return ListBytes{};
}

StoreResult<std::vector<TContentFilterRecord>> ContentFilterStore::LoadList() {
    auto list = ReadListBytes();
    if (!list)
        return list.status();
    return ParseList(list->bytes);
}

// Reads the whole list to get one entry. Position 4 in a list of 3 gives "there is no content
// filter 5 (the list has 3)".
StoreResult<TContentFilterRecord> ContentFilterStore::ReadEntry(int32_t position) {
    auto list = LoadList();
    if (!list)
        return list.status();
    if (position < 0 || static_cast<std::size_t>(position) >= list->size())
        return NoEntry(position, list->size());
    return (*list)[static_cast<std::size_t>(position)];
}

Status ContentFilterStore::Modify(const Change& change) {
    // Each attempt starts over from reading the list, so the callback may run several times and
    // must depend only on the records it is given.
    for (int attempt = 0; attempt < kRemoteAttempts; ++attempt) {
        // Declared inside the loop, so each attempt takes the lock afresh.
        DirectoryLock lock;
        if (Status locked = LockLocal(lock); !locked)
            return locked;
        auto list = ReadListBytes();
        if (!list)
            return list.status();
        std::vector<TContentFilterRecord> records = ParseList(list->bytes);
        // Bytes after the last whole entry (a damaged file) stay at the end,
        // where the server's reading of whole entries never reaches them.
        const std::string tail = list->bytes.substr(records.size() * TContentFilterRecord::Size);
        // A refusal from the callback ends Modify at once, with nothing written.
        if (Status changed = change(records); !changed)
            return changed;
        std::string bytes;
        bytes.reserve(records.size() * TContentFilterRecord::Size + tail.size());
        for (const TContentFilterRecord& record : records)
            bytes.append(reinterpret_cast<const char*>(record.Raw().Data()),
                         TContentFilterRecord::Size);
        bytes += tail;
        if (files_.IsRemote()) {
            // No lock reaches across the link: build on the list only when
            // it is still the one that was read.
            auto again = ReadListBytes();
            if (!again)
                return again.status();
            // Any difference, including which of the two files the bytes came from, sends the
            // change back to be rebuilt on the new list.
            if (again->bytes != list->bytes || again->fromMoved != list->fromMoved)
                continue;
        }
        // The write goes through only while the list is still the one read
        // above; a change made meanwhile is built on again.
        if (records.empty()) {
            // With no entry left, the list file is deleted rather than written empty. A
            // changed-file refusal is retried just like one from a failed write.
            if (Status deleted = files_.DeleteFile(ListPath()); !deleted) {
                if (IsFileChangedRefusal(deleted))
                    continue;
                return deleted;
            }
        } else if (Status written = files_.WriteWholeFile(ListPath(), bytes); !written) {
            if (IsFileChangedRefusal(written))
                continue;
            return written;
        }
        // Once the main list holds what was read from the moved list, the moved copy is removed. A
        // failure here is ignored, because the write has already succeeded.
        if (list->fromMoved)
            (void)files_.DeleteFile(configDir_ + std::string(ContentListMovedName));
        return Status::Ok();
    }
    // Reached only after five attempts each found the list changed.
    return Status::Failure("content.dat kept changing while it was being written; nothing was "
                           "changed, try again");
}

Status ContentFilterStore::WriteEntry(int32_t position, const TContentFilterRecord& record,
                                      const TContentFilterRecord* expected) {
    return Modify([&](std::vector<TContentFilterRecord>& records) {
        // A position equal to the count appends; any position past it fails.
        if (position < 0 || static_cast<std::size_t>(position) > records.size())
            return NoEntry(position, records.size());
        const auto at = static_cast<std::size_t>(position);
        // An append has no old entry to compare with, so a call that expects one is refused as
        // stale.
        if (at == records.size()) {
            if (expected)
                return Status::Failure(std::string(StaleFilterMessage));
            records.push_back(record);
            return Status::Ok();
        }
        // expected guards against a list changed since the caller read it: the entry must still
        // equal it.
        if (expected && records[at] != *expected)
            return Status::Failure(std::string(StaleFilterMessage));
        records[at] = record;
        return Status::Ok();
    });
}

Status ContentFilterStore::SetActive(int32_t position, bool active,
                                     const TContentFilterRecord* expected) {
    return Modify([&](std::vector<TContentFilterRecord>& records) {
        if (position < 0 || static_cast<std::size_t>(position) >= records.size())
            return NoEntry(position, records.size());
        TContentFilterRecord& record = records[static_cast<std::size_t>(position)];
        if (expected && record != *expected)
            return Status::Failure(std::string(StaleFilterMessage));
        record.SetActive(active);
        return Status::Ok();
    });
}

Status ContentFilterStore::Move(int32_t position, int direction,
                                const TContentFilterRecord* expected) {
    // Checked before Modify, so a bad direction never touches the file.
    if (direction != -1 && direction != 1)
        return Status::Failure("a content filter moves one place up or down");
    return Modify([&](std::vector<TContentFilterRecord>& records) {
        if (position < 0 || static_cast<std::size_t>(position) >= records.size())
            return NoEntry(position, records.size());
        const int32_t other = position + direction;
        // Moving the first entry up or the last one down fails: position 0 with -1 gives "content
        // filter 1 is the first".
        if (other < 0 || static_cast<std::size_t>(other) >= records.size())
            return Status::Failure(std::string("content filter ") + PositionText(position) +
                                   (direction < 0 ? " is the first" : " is the last"));
        if (expected && records[static_cast<std::size_t>(position)] != *expected)
            return Status::Failure(std::string(StaleFilterMessage));
        std::swap(records[static_cast<std::size_t>(position)],
                  records[static_cast<std::size_t>(other)]);
        return Status::Ok();
    });
}

Status ContentFilterStore::Insert(int32_t position, const TContentFilterRecord& record) {
    return Modify([&](std::vector<TContentFilterRecord>& records) {
        // Any position outside the list, negative ones included, appends; no staleness check is
        // made.
        if (position < 0 || static_cast<std::size_t>(position) >= records.size())
            records.push_back(record);
        else
            records.insert(records.begin() + position, record);
        return Status::Ok();
    });
}

Status ContentFilterStore::AppendAll(const std::vector<TContentFilterRecord>& added) {
    return Modify([&](std::vector<TContentFilterRecord>& records) {
        records.insert(records.end(), added.begin(), added.end());
        return Status::Ok();
    });
}

Status ContentFilterStore::Delete(int32_t position, const TContentFilterRecord* expected) {
    // notes_ collects the file removals that failed, for this call only.
    notes_.clear();
    TContentFilterRecord removed;
    std::vector<TContentFilterRecord> remaining;
    const Status deleted = Modify([&](std::vector<TContentFilterRecord>& records) {
        if (position < 0 || static_cast<std::size_t>(position) >= records.size())
            return NoEntry(position, records.size());
        // removed and remaining are overwritten on each attempt, so after success they hold the
        // values from the attempt that was written.
        removed = records[static_cast<std::size_t>(position)];
        if (expected && removed != *expected)
            return Status::Failure(std::string(StaleFilterMessage));
        records.erase(records.begin() + position);
        remaining = records;
        return Status::Ok();
    });
    if (!deleted)
        return deleted;
    // The entry is gone; its files follow. A file another entry still names
    // (a list edited by hand) is kept.
    const auto named = [&](auto field, const std::string& name) {
        // Calls the given member function on each remaining entry, so one helper serves both file
        // name fields.
        return std::any_of(remaining.begin(), remaining.end(),
                           [&](const TContentFilterRecord& r) { return (r.*field)() == name; });
    };
    // A failed removal becomes a note and does not undo the deletion; Delete still returns Ok.
    const auto remove = [&](const std::string& name) {
        if (Status gone = DeleteOwnFile(name); !gone)
            notes_.push_back(gone.message());
    };
    const std::string conditions = removed.ConditionsFile();
    if (!conditions.empty() && !named(&TContentFilterRecord::ConditionsFile, conditions))
        remove(conditions);
    const std::string actionFile = removed.ActionDataFile();
    if (removed.HasActionData() && !actionFile.empty() &&
        !named(&TContentFilterRecord::ActionDataFile, actionFile)) {
        // The header file's name is stored inside the action block, so the block is read and that
        // file removed before the block's own file.
        if (auto block = ReadActionData(actionFile); block && !block->HeaderFile().empty())
            remove(block->HeaderFile());
        remove(actionFile);
    }
    return Status::Ok();
}

StoreResult<std::string> ContentFilterStore::Resolve(std::string_view storedName) const {
    if (storedName.empty())
        return Status::Failure("no file name");
    // Absolute names, names on another machine and names from the root must lie under configDir_,
    // and are cut back to the part after it. Any other name is taken as relative.
    const std::string stored = ToStoredPath(storedName);
    std::string relative;
    if (IsAbsoluteStoredPath(stored) || NamesAnotherMachine(stored) || stored.starts_with("\\")) {
        if (!stored.starts_with(configDir_))
            return Status::Failure("the file " + std::string(storedName) +
                                   " lies outside the configuration directory; it is not used");
        relative = stored.substr(configDir_.size());
    } else {
        relative = stored;
    }
    // Every part a plain name: no empty part, no "." or "..", no drive.
    std::size_t start = 0;
    // Splits the relative name at backslashes. "sub\x.dat" passes, while "..\x", "a\\b" with its
    // empty part, a trailing backslash and "c:x" are all refused.
    while (true) {
        const std::size_t end = relative.find('\\', start);
        const std::string part = relative.substr(start, end - start);
        if (part.empty() || part.find_first_not_of('.') == std::string::npos ||
            part.find(':') != std::string::npos)
            return Status::Failure("the file " + std::string(storedName) +
                                   " lies outside the configuration directory; it is not used");
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    // The returned path is configDir_ followed by the checked relative name.
    return configDir_ + relative;
}

StoreResult<std::string> ContentFilterStore::GenerateName(std::string_view suffix) {
    return GenerateNameIn({}, suffix);
}

StoreResult<std::string> ContentFilterStore::GenerateNameIn(std::string_view folder,
                                                            std::string_view suffix) {
    std::string prefix;
    if (!folder.empty()) {
        auto resolved = Resolve(folder);
        // The folder must resolve and be a single name with no separator, one level below the
        // directory.
        if (!resolved || folder.find_first_of("\\/") != std::string_view::npos)
            return Status::Failure("the folder " + std::string(folder) +
                                   " is not a folder of the configuration directory");
        prefix = std::string(folder) + "\\";
    }
    DirectoryLock lock;
    if (Status locked = LockLocal(lock); !locked)
        return locked;
    auto found = files_.FindFreeFileName(configDir_ + prefix, suffix, 0);
    if (!found)
        return found.status();
    // An empty file is written under the found name at once, while the lock is held, so the name
    // is taken on disk before this call returns.
    if (Status reserved = files_.WriteWholeFile(found->name, {}); !reserved)
        return reserved;
    // Returns the stored form relative to the directory: the folder prefix plus the file's own
    // name.
    return prefix + FileNameOnly(found->name);
}

StoreResult<std::vector<TContentCondition>>
ContentFilterStore::ReadConditions(std::string_view storedName) {
    auto path = Resolve(storedName);
    if (!path)
        return path.status();
    auto bytes = files_.ReadWholeFile(*path);
    if (!bytes)
        return bytes.status();
    return ParseConditions(*bytes);
}

Status ContentFilterStore::WriteConditions(std::string_view storedName,
                                           const std::vector<TContentCondition>& conditions) {
    auto path = Resolve(storedName);
    if (!path)
        return path.status();
    return files_.WriteWholeFile(*path, SerializeConditions(conditions));
}

StoreResult<TContentActionData> ContentFilterStore::ReadActionData(std::string_view storedName) {
    auto path = Resolve(storedName);
    if (!path)
        return path.status();
    auto bytes = files_.ReadWholeFile(*path);
    if (!bytes)
        return bytes.status();
    TContentActionData block;
    // A short file fills only its own length, and the rest keeps what a new block holds; bytes
    // past 1994 are ignored.
    std::memcpy(block.Raw().Data(), bytes->data(),
                std::min(bytes->size(), TContentActionData::Size));
    return block;
}

Status ContentFilterStore::WriteActionData(std::string_view storedName,
                                           const TContentActionData& block) {
    auto path = Resolve(storedName);
    if (!path)
        return path.status();
    return files_.WriteWholeFile(*path,
                                 std::string_view(reinterpret_cast<const char*>(block.Raw().Data()),
                                                  TContentActionData::Size));
}

StoreResult<std::string> ContentFilterStore::ReadHeaderActions(std::string_view storedName) {
    auto path = Resolve(storedName);
    if (!path)
        return path.status();
    return files_.ReadWholeFile(*path);
}

Status ContentFilterStore::WriteHeaderActions(std::string_view storedName, std::string_view text) {
    auto path = Resolve(storedName);
    if (!path)
        return path.status();
    return files_.WriteWholeFile(*path, text);
}

// Goes through Resolve, so only files inside the configuration directory are deleted.
Status ContentFilterStore::DeleteOwnFile(std::string_view storedName) {
    auto path = Resolve(storedName);
    if (!path)
        return path.status();
    return files_.DeleteFile(*path);
}

StoreResult<ContentFilterData> ContentFilterStore::OpenFilter(TContentFilterRecord& record,
                                                              bool conditionsOnly) {
    ContentFilterData data;
    // A filter without a conditions file gets a new name at once, and the empty file written for
    // that name reads as zero conditions. The record is changed in place.
    if (record.ConditionsFile().empty()) {
        auto name = GenerateName(ConditionsSuffix);
        if (!name)
            return name.status();
        record.SetConditionsFile(*name);
    }
    auto conditions = ReadConditions(record.ConditionsFile());
    if (!conditions)
        return conditions.status();
    data.conditions = std::move(*conditions);
    if (conditionsOnly)
        return data;
    // An action block that cannot be read clears the record's file name and flag, so the filter
    // goes on without its actions. In that case data.actions stays as constructed.
    if (record.HasActionData()) {
        auto block = record.ActionDataFile().empty()
                         ? StoreResult<TContentActionData>(Status::Failure("no file name"))
                         : ReadActionData(record.ActionDataFile());
        if (block) {
            data.actions = *block;
            data.actionDataRead = true;
        } else {
            record.SetActionDataFile({});
            record.SetHasActionData(false);
        }
    }
    // Header text is loaded only when the header action is set and names a file; failing to read
    // it fails the whole open.
    if (data.actions.Header() && !data.actions.HeaderFile().empty()) {
        auto text = ReadHeaderActions(data.actions.HeaderFile());
        if (!text)
            return text.status();
        data.headerText = std::move(*text);
    }
    return data;
}

Status ContentFilterStore::SaveFilterFiles(TContentFilterRecord& record, ContentFilterData& data,
                                           bool conditionsOnly) {
    // The conditions file is written every time, under a new name when the record has none.
    if (record.ConditionsFile().empty()) {
        auto name = GenerateName(ConditionsSuffix);
        if (!name)
            return name.status();
        record.SetConditionsFile(*name);
    }
    if (Status written = WriteConditions(record.ConditionsFile(), data.conditions); !written)
        return written;
    // Without the action data flag nothing more is written, even when data.actions holds changes.
    if (conditionsOnly || !record.HasActionData())
        return Status::Ok();
    // The header file comes first because a newly made name for it must be stored in the action
    // block before that block is written.
    if (data.actions.Header() && !data.headerText.empty()) {
        if (data.actions.HeaderFile().empty()) {
            auto name = GenerateName(HeaderActionSuffix);
            if (!name)
                return name.status();
            data.actions.SetHeaderFile(*name);
        }
        if (Status written = WriteHeaderActions(data.actions.HeaderFile(), data.headerText);
            !written)
            return written;
    }
    // The action block is written last, so it carries the header file name set above.
    if (record.ActionDataFile().empty()) {
        auto name = GenerateName(ActionDataSuffix);
        if (!name)
            return name.status();
        record.SetActionDataFile(*name);
    }
    if (Status written = WriteActionData(record.ActionDataFile(), data.actions); !written)
        return written;
    // Set as after a successful read, since the file now holds data.actions.
    data.actionDataRead = true;
    return Status::Ok();
}

} // namespace kestrova::policy
