#pragma once
// Records the change of whole files of an installation in its change journal:
// the files' bytes are taken when a file is named (before the write) and
// again at Commit (after it), and one entry holds every file that changed.
//
//     FileChangeRecorder change(paths.ConfigDir, context);
//     change.Watch(JournalKind::Settings, "", settingsFile);
//     ... write ...
//     change.Commit("settings saved");
//
// Files outside the configuration directory are not recorded.

#include "store/history/JournalActor.h"
#include "store/history/JournalEntry.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova {

class FileChangeRecorder {
public:
    // The entry names `context`'s actor; nothing is recorded when the
    // context journals nothing.
    FileChangeRecorder(std::string_view configDir, WriteContext context);

    // Takes the file's present bytes (either path form). A JournalKind::File
    // without a name is named by its path below the configuration directory.
    void Watch(std::string_view kind, std::string_view name, std::string_view path);
    // Adds an object whose bytes the caller has (a rename: the old and the
    // new name).
    void Add(JournalObject object);
    // Takes the watched files' bytes again and appends one entry with every
    // object that changed; returns its id (0 when nothing changed or the
    // journal is off).
    uint64_t Commit(std::string_view summary);

private:
    struct Watched {
        std::string kind;
        std::string name;
        std::string relative;
        std::string path;
        std::optional<std::string> before;
    };
    std::string configDir_;
    WriteContext context_;
    bool enabled_;
    std::vector<Watched> watched_;
    std::vector<JournalObject> extra_;
};

} // namespace kestrova
