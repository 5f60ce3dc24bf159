#pragma once
// The domain editor's save, in its order: the settings-file question, the
// name and record checks, then for a new domain the store's one add
// transaction (StoreAccess::AddDomain, the same the command-line tool runs),
// for an existing one the rename (which stores the table with the
// directory), the domain's settings and bindings, and the bindings' table
// marker with the settings; a failure after the first store step takes back
// what was stored.
// The editor gives the record and the name from its controls and shows the
// outcome; the questions and warnings go through the session's notifier.

#include "consolecore/SaveRefusal.h"
#include "store/domains/DomainConfig.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace kestrova {

class Installation;
class Notifier;
class SettingsSession;
class StoreAccess;

class DomainSave {
public:
    // What the editor holds: the domain it shows (for a new domain, the index
    // it would take), and the bindings as loaded and as edited.
    struct Editor {
        int32_t currentDomain = 0;
        bool newDomain = false;
        std::string oldBindings;
        std::string newBindings;
    };
    enum class Outcome {
        Refused, // a check or question stopped it before anything was stored
        Failed,  // a store step failed; what was stored is taken back
        Saved,
    };

    DomainSave(Installation& installation, SettingsSession& session, Notifier& notifier,
               StoreAccess& store, std::function<void()> reportFailure);

    // Saves `record` under `name` (spaces become underscores). `storing` runs
    // once the checks passed, before the first store step. On Saved the editor
    // stands on the domain's index (it may have moved while the table was built
    // on the disk); on Failed it stands where the undo left it.
    Outcome Save(Editor& editor, std::string name, const TDomainConfig& record,
                 const std::function<void()>& storing = {});
    // The question a rename asks before anything is stored, and what it
    // lists: the directory, the table entry the mail server reads, the
    // bindings and the accounts' addresses, and why the accounts' mailbox
    // paths stay as they are. `accounts`: how many the domain holds.
    static std::string RenameQuestion(std::string_view oldName, std::string_view newName);
    static std::string RenameDetail(std::string_view oldName, std::string_view newName,
                                    int32_t accounts);
    // After Refused by a check of the name or the record: the field at fault
    // and what the status line says about it.
    const std::optional<DomainSaveRefusal>& Refusal() const { return refusal_; }

private:
    // Takes back a stored new domain or a rename after a later step failed.
    void Undo(Editor& editor, bool remote, bool appended, bool renamed, bool backendKnows,
              const std::string& oldName, const std::string& name);

    Installation& installation_;
    SettingsSession& session_;
    Notifier& notifier_;
    StoreAccess& store_;
    std::function<void()> reportFailure_;
    std::optional<DomainSaveRefusal> refusal_;
};

} // namespace kestrova
