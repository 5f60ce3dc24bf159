#pragma once
// One change of the global settings carried to many servers: each server is
// read first and shown what would change there, by field name ("settings:
// SMTPPortEdit 25 -> 2525"), and then, once the administrator agrees, changed
// with the settings fields command (4144) against the record that preview
// read. A server whose named fields another program changed meanwhile
// refuses the whole change and keeps its state; the fields of one server are
// stored all or none. Each server records the change in its own change
// history under the administrator that logged in.

#include "fleet/ServerSession.h"
#include "store/history/FieldDiff.h"
#include "store/settings/SettingsFields.h"

#include <memory>
#include <string>
#include <vector>

namespace kestrova::fleet {

struct SettingsAssignment {
    const SettingsField* field = nullptr;
    std::string value; // Latin-1
};

// NAME=VALUE arguments (UTF-8) to assignments; every name must be a field and
// every value valid for it.
[[nodiscard]] Status ParseSettingsAssignments(const std::vector<std::string>& args,
                                              std::vector<SettingsAssignment>& assignments);

enum class Outcome {
    WouldChange, // preview: the server differs
    AlreadySo,   // the server holds the values already: nothing to write
    Unreachable, // not reached (Why says why)
    Refused,     // the server refused the write (changed meanwhile); it kept its state
    Failed,      // the write failed otherwise (the link broke, an error status)
    Changed,     // written
};
// "would change", "already so", "unreachable", "refused", "failed", "changed".
std::string_view OutcomeName(Outcome outcome);

struct ServerPlan {
    ServerEntry entry;
    Outcome outcome = Outcome::Unreachable;
    std::string why;                  // for Unreachable, Refused, Failed
    std::vector<FieldChange> changes; // what the write changes (preview) / changed
    std::unique_ptr<ServerSession> session;
    TServerSettings wanted;
};

class SettingsRollout {
public:
    SettingsRollout(std::vector<SettingsAssignment> assignments, std::string programDir,
                    int timeoutMs);

    // Reaches every server at once and reads its settings; each plan says
    // what the change would do there. The links stay open for Apply.
    void Preview(const std::vector<ServerEntry>& servers,
                 const std::function<std::string(const ServerEntry&)>& password);
    // Writes the change to every server whose plan is WouldChange, at once;
    // each plan then says Changed, Refused or Failed.
    void Apply();

    const std::vector<ServerPlan>& Plans() const { return plans_; }
    // "3 changed, 1 already so, 1 unreachable, 1 refused" (the kinds that
    // occur, in the order of Outcome, zero counts left out).
    std::string Summary() const;

private:
    void PreviewOne(ServerPlan& plan, const std::string& password);

    std::vector<SettingsAssignment> assignments_;
    std::string programDir_;
    int timeoutMs_;
    std::vector<ServerPlan> plans_;
};

} // namespace kestrova::fleet
