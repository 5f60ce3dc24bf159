#pragma once
// One change carried to many servers: each server is reached and read first
// and shown what the change would do there ("settings: SMTPPortEdit 25 ->
// 2525", "relay.dat line \"10.0.0.1\": added"), and then, once the
// administrator agrees, changed against what that preview read. A server
// that another program changed meanwhile refuses and keeps its state; one
// server takes the whole change or none of it. Each server records the
// change in its own change history under the administrator that logged in.
//
// What is changed is a `ServerChange`: the settings fields, a line of a list
// file, content filters, an account or a domain (ChangeKinds.h). The rollout
// gives each server its own change object, so each remembers what it read
// on its server.

#include "fleet/ServerSession.h"
#include "store/history/FieldDiff.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::fleet {

enum class Outcome {
    WouldChange, // preview: the server differs
    AlreadySo,   // the server holds the change already: nothing to write
    Unreachable, // not reached (Why says why)
    Refused,     // the server refused the write (changed meanwhile); it kept its state
    Failed,      // the write failed otherwise (the link broke, an error status, a check)
    Changed,     // written
};
// "would change", "already so", "unreachable", "refused", "failed", "changed".
std::string_view OutcomeName(Outcome outcome);

// One change as one server takes it. Preview runs first, on an open session
// whose settings and domain table were just read; Apply only after a
// preview that said WouldChange, on the same session.
class ServerChange {
public:
    virtual ~ServerChange() = default;
    // What the change would do on this server: WouldChange with `changes`,
    // AlreadySo, or Failed / Unreachable with `why`. Writes nothing.
    virtual Outcome Preview(ServerSession& session, std::vector<FieldChange>& changes,
                            std::string& why) = 0;
    // Makes the change against what Preview read: Changed, Refused (the
    // server changed meanwhile; nothing was written) or Failed.
    virtual Outcome Apply(ServerSession& session, std::string& why) = 0;
};
using ChangeMaker = std::function<std::unique_ptr<ServerChange>()>;

struct ServerPlan {
    ServerEntry entry;
    Outcome outcome = Outcome::Unreachable;
    std::string why;                  // for Unreachable, Refused, Failed
    std::vector<FieldChange> changes; // what the write changes (preview) / changed
    std::unique_ptr<ServerSession> session;
    std::unique_ptr<ServerChange> change;
};

class Rollout {
public:
    Rollout(ChangeMaker make, std::string programDir, int timeoutMs);
    virtual ~Rollout() = default;

    // Reaches every server at once and lets its change read it; each plan
    // says what the change would do there. The links stay open for Apply.
    void Preview(const std::vector<ServerEntry>& servers,
                 const std::function<std::string(const ServerEntry&)>& password);
    // Makes the change on every server whose plan is WouldChange, at once;
    // each plan then says Changed, Refused or Failed.
    void Apply();

    const std::vector<ServerPlan>& Plans() const { return plans_; }
    // "3 changed, 1 already so, 1 unreachable, 1 refused" (the kinds that
    // occur, in the order of Outcome, zero counts left out).
    std::string Summary() const;
    // The servers that did not take the change (unreachable, refused,
    // failed): what a retry runs on.
    std::vector<ServerEntry> NotTaken() const;

private:
    void PreviewOne(ServerPlan& plan, const std::string& password);

    ChangeMaker make_;
    std::string programDir_;
    int timeoutMs_;
    std::vector<ServerPlan> plans_;
};

} // namespace kestrova::fleet
