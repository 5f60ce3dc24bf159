/*
 * Turns NAME=VALUE arguments into checked settings assignments and wraps them in a per-server
 * change for a Rollout. Preview applies them to a copy of the server's record in wanted_ and lists
 * the differences. Apply then stores wanted_, so Preview must run first on the same session.
 */
#include "fleet/SettingsRollout.h"

#include "store/database/AccountDatabaseLibrary.h"
#include "store/settings/SettingsText.h"
#include "support/Strings.h"

namespace kestrova::fleet {

// Each value is tried on a scratch record that is then dropped, so a bad value fails before any
// server is contacted. For example, "SMTPPortEdit=2525" gives the field SMTPPortEdit with the
// value "2525". On failure, assignments accepted earlier stay in the vector.
Status ParseSettingsAssignments(const std::vector<std::string>& args,
                                std::vector<SettingsAssignment>& assignments) {
    assignments.clear();
    if (args.empty())
        return Status::Failure("name at least one NAME=VALUE");
    TServerSettings scratch;
    for (const std::string& assignment : args) {
        const std::size_t eq = assignment.find('=');
        // The text is split at the first '=', so a value may itself hold '='. A missing '=' or an
        // empty name such as "=25" is refused.
        if (eq == std::string::npos || eq == 0)
            return Status::Failure("\"" + assignment + "\" is not NAME=VALUE");
        const std::string name = assignment.substr(0, eq);
        const SettingsField* field = FindSettingsField(name);
        if (!field)
            return Status::Failure("no settings field named \"" + name +
                                   "\" (settings list shows the names)");
        // Values are kept in Latin-1; messages from the settings code go back to UTF-8.
        const auto latin1 = Utf8ToLatin1(assignment.substr(eq + 1));
        if (!latin1)
            return Status::Failure(name + " takes Latin-1 characters only");
        if (const Status valid = SetSettingsValueFromText(scratch, *field, *latin1); !valid)
            return Status::Failure(Latin1ToUtf8(valid.message()));
        assignments.push_back({field, *latin1});
    }
    return Status::Ok();
}

namespace {

class SettingsChange final : public ServerChange {
public:
    explicit SettingsChange(std::vector<SettingsAssignment> assignments)
        : assignments_(std::move(assignments)) {}

    Outcome Preview(ServerSession& session, std::vector<FieldChange>& changes,
                    std::string& why) override {
        Installation& copy = session.Copy();
        // Starts from this server's own record, so fields that are not named keep that server's
        // values.
        wanted_ = copy.Settings();
        for (const SettingsAssignment& assignment : assignments_) {
            if (const Status set =
                    SetSettingsValueFromText(wanted_, *assignment.field, assignment.value);
                !set) {
                why = Latin1ToUtf8(set.message());
                return Outcome::Failed;
            }
        }
        // The database connection may name only a driver of this system, as a
        // settings change of kestrova-admin.
        const std::string connection = wanted_.Text(SettingsText::ConnectionEdit);
        // The driver is checked only when the assignments changed the connection text.
        if (connection != copy.Settings().Text(SettingsText::ConnectionEdit)) {
            if (const Status driver = CheckDatabaseConnection(copy, connection); !driver) {
                why = Latin1ToUtf8(driver.message());
                return Outcome::Failed;
            }
        }
        changes = DiffSettingsRecords(copy.Settings(), wanted_);
        return changes.empty() ? Outcome::AlreadySo : Outcome::WouldChange;
    }

    Outcome Apply(ServerSession& session, std::string& why) override {
        // Only the fields that differ from what was read travel; the server
        // stores them only while they still hold what was read.
        session.Copy().Settings() = wanted_;
        const Status stored = session.Store().StoreSettingsRecord();
        if (stored)
            return Outcome::Changed;
        why = Latin1ToUtf8(stored.message());
        // The stale-record message means another program changed the fields meanwhile, so the
        // change is reported as Refused, not Failed.
        return stored.message() == remote::kStaleSettingsMessage ? Outcome::Refused
                                                                 : Outcome::Failed;
    }

private:
    std::vector<SettingsAssignment> assignments_;
    TServerSettings wanted_;
};

} // namespace

std::unique_ptr<ServerChange> MakeSettingsChange(std::vector<SettingsAssignment> assignments) {
    return std::make_unique<SettingsChange>(std::move(assignments));
}

// The factory holds its own copy of the assignments, and each call builds a fresh SettingsChange,
// so every server keeps its own wanted_.
SettingsRollout::SettingsRollout(std::vector<SettingsAssignment> assignments,
                                 std::string programDir, int timeoutMs)
    : Rollout([assignments] { return MakeSettingsChange(assignments); }, std::move(programDir),
              timeoutMs) {}

} // namespace kestrova::fleet
