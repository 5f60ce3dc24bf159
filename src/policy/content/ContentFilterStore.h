#pragma once
// The content filters of an installation: the list content.dat and the files
// each filter owns (conditions, action data, header edits), read and written
// through the configuration file layer, so the same code works on the local
// installation and through a Control service.
//
// Every change of content.dat is a read-modify-write of the whole list that
// ends in one replacement of the file (written beside it and renamed), so an
// interrupted insert or delete leaves the old list or the new one. Locally it
// holds the installation's writer lock. Through the link, the list is read
// again just before it is written and the change is redone when another
// program changed it meanwhile.
//
// The names a filter stores for its own files are relative to the
// configuration directory; a stored name that leads outside it (an absolute
// path elsewhere, a ".." part) is refused and such a file is never written or
// deleted.

#include "policy/content/ContentActionData.h"
#include "policy/content/ContentCondition.h"
#include "policy/content/ContentFilterRecord.h"
#include "store/accounts/AccountOperations.h"
#include "support/DirectoryLock.h"
#include "support/Status.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova {
class ConfigFileAccess;
} // namespace kestrova

namespace kestrova::policy {

inline constexpr std::string_view ContentListFileName = "content.dat";
// Where consoles of earlier versions moved content.dat during an insert or a
// delete. A list found only under this name (such a console was interrupted)
// is taken as the list, and the next change writes it back as content.dat.
inline constexpr std::string_view ContentListMovedName = "contentx.dat";

inline constexpr std::string_view ConditionsSuffix = ".cf";
inline constexpr std::string_view ActionDataSuffix = ".af";
inline constexpr std::string_view HeaderActionSuffix = ".hf";

inline constexpr std::string_view StaleFilterMessage =
    "The content filter was changed or removed by another program; the list is reloaded.";

// The data of one filter that lives in its own files.
struct ContentFilterData {
    std::vector<TContentCondition> conditions;
    TContentActionData actions;
    std::string headerText;
    // Whether the action data file was read when the filter was opened.
    bool actionDataRead = false;
};

class ContentFilterStore {
public:
    // `configDir`: the configuration directory (either path form, with its
    // trailing separator) as `files` addresses it.
    ContentFilterStore(ConfigFileAccess& files, std::string configDir);

    const std::string& ConfigDir() const { return configDir_; }
    ConfigFileAccess& Files() { return files_; }

    // --- the list ---------------------------------------------------------

    // Every entry in file order; a missing list is empty.
    StoreResult<std::vector<TContentFilterRecord>> LoadList();
    StoreResult<TContentFilterRecord> ReadEntry(int32_t position);
    // Stores the record at the position; the entry count appends. `expected`
    // is the record the caller loaded from that position (nullptr: no check);
    // when the position holds another one now, StaleFilterMessage.
    Status WriteEntry(int32_t position, const TContentFilterRecord& record,
                      const TContentFilterRecord* expected = nullptr);
    Status SetActive(int32_t position, bool active, const TContentFilterRecord* expected = nullptr);
    // Swaps the entry with the one above (direction -1) or below (+1).
    Status Move(int32_t position, int direction, const TContentFilterRecord* expected = nullptr);
    // Inserts before the entry at the position; a position outside the list
    // (such as -1, no selection) appends.
    Status Insert(int32_t position, const TContentFilterRecord& record);
    // Appends the records in one write (all of them or none).
    Status AppendAll(const std::vector<TContentFilterRecord>& records);
    // Removes the entry, then the files it owns (those of them that no other
    // entry names and that lie in the configuration directory). Deleting the
    // last entry removes content.dat.
    Status Delete(int32_t position, const TContentFilterRecord* expected = nullptr);

    // --- the files of a filter --------------------------------------------

    // The path of a stored name: relative names below the configuration
    // directory; an absolute name only when it lies there too. A failure
    // says why the name is refused; an empty name is a failure as well.
    StoreResult<std::string> Resolve(std::string_view storedName) const;
    // A new name (file name only, "00000" + suffix upward) that no file of
    // the configuration directory has; the file is created empty at once so
    // that no other program takes the same name.
    StoreResult<std::string> GenerateName(std::string_view suffix);
    // The same in a folder of the configuration directory (a domain's, for
    // the account editor's condition lists): "folder\00000.sms". The folder
    // must be a plain name.
    StoreResult<std::string> GenerateNameIn(std::string_view folder, std::string_view suffix);

    // Conditions by stored name or, for the account editor's lists, by path;
    // a missing file holds none.
    StoreResult<std::vector<TContentCondition>> ReadConditions(std::string_view storedName);
    Status WriteConditions(std::string_view storedName,
                           const std::vector<TContentCondition>& conditions);
    // A missing file reads as zeros; a shorter one is filled with zeros.
    StoreResult<TContentActionData> ReadActionData(std::string_view storedName);
    Status WriteActionData(std::string_view storedName, const TContentActionData& block);
    StoreResult<std::string> ReadHeaderActions(std::string_view storedName);
    Status WriteHeaderActions(std::string_view storedName, std::string_view text);
    // Deletes a file the filter owns; a name outside the configuration
    // directory is left alone (and reported).
    Status DeleteOwnFile(std::string_view storedName);

    // Opens a filter for editing: gives it a conditions file name when it
    // has none (the record changes), reads its conditions, and unless
    // `conditionsOnly`, its action data (a file that cannot be read drops its
    // reference from the record) and header edits.
    StoreResult<ContentFilterData> OpenFilter(TContentFilterRecord& record,
                                              bool conditionsOnly = false);
    // Writes what the filter window edited to the filter's files, generating
    // the names that are still missing (the record changes); the caller then
    // stores the record in the list.
    Status SaveFilterFiles(TContentFilterRecord& record, ContentFilterData& data,
                           bool conditionsOnly = false);

    // What the last Delete could not remove (the entry itself is gone).
    const std::vector<std::string>& Notes() const { return notes_; }

    static std::vector<TContentCondition> ParseConditions(std::string_view bytes);
    static std::string SerializeConditions(const std::vector<TContentCondition>& conditions);
    static std::vector<TContentFilterRecord> ParseList(std::string_view bytes);

private:
    struct ListBytes {
        std::string bytes;
        bool fromMoved = false; // read from contentx.dat
    };
    StoreResult<ListBytes> ReadListBytes();
    // Runs `change` on the list under the lock and stores the result.
    using Change = std::function<Status(std::vector<TContentFilterRecord>&)>;
    Status Modify(const Change& change);
    Status LockLocal(DirectoryLock& lock);
    std::string ListPath() const;

    ConfigFileAccess& files_;
    std::string configDir_;
    std::vector<std::string> notes_;
};

} // namespace kestrova::policy
