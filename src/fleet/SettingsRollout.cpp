#include "fleet/SettingsRollout.h"

#include "store/database/AccountDatabaseLibrary.h"
#include "store/settings/SettingsText.h"
#include "support/Strings.h"

#include <array>
#include <thread>

namespace kestrova::fleet {

Status ParseSettingsAssignments(const std::vector<std::string>& args,
                                std::vector<SettingsAssignment>& assignments) {
    assignments.clear();
    if (args.empty())
        return Status::Failure("name at least one NAME=VALUE");
    TServerSettings scratch;
    for (const std::string& assignment : args) {
        const std::size_t eq = assignment.find('=');
        if (eq == std::string::npos || eq == 0)
            return Status::Failure("\"" + assignment + "\" is not NAME=VALUE");
        const std::string name = assignment.substr(0, eq);
        const SettingsField* field = FindSettingsField(name);
        if (!field)
            return Status::Failure("no settings field named \"" + name +
                                   "\" (settings list shows the names)");
        const auto latin1 = Utf8ToLatin1(assignment.substr(eq + 1));
        if (!latin1)
            return Status::Failure(name + " takes Latin-1 characters only");
        if (const Status valid = SetSettingsValueFromText(scratch, *field, *latin1); !valid)
            return Status::Failure(Latin1ToUtf8(valid.message()));
        assignments.push_back({field, *latin1});
    }
    return Status::Ok();
}

std::string_view OutcomeName(Outcome outcome) {
    switch (outcome) {
    case Outcome::WouldChange:
        return "would change";
    case Outcome::AlreadySo:
        return "already so";
    case Outcome::Unreachable:
        return "unreachable";
    case Outcome::Refused:
        return "refused";
    case Outcome::Failed:
        return "failed";
    case Outcome::Changed:
        return "changed";
    }
    return "failed";
}

SettingsRollout::SettingsRollout(std::vector<SettingsAssignment> assignments,
                                 std::string programDir, int timeoutMs)
    : assignments_(std::move(assignments)), programDir_(std::move(programDir)),
      timeoutMs_(timeoutMs) {}

void SettingsRollout::PreviewOne(ServerPlan& plan, const std::string& password) {
    plan.session = std::make_unique<ServerSession>(plan.entry, programDir_);
    if (plan.session->Open(password, timeoutMs_) != Reach::Reached) {
        plan.outcome = Outcome::Unreachable;
        plan.why = plan.session->Why();
        plan.session.reset();
        return;
    }
    if (const Status loaded = plan.session->Store().LoadSettingsRecord(); !loaded) {
        plan.outcome = Outcome::Unreachable;
        plan.why = Latin1ToUtf8(loaded.message());
        plan.session.reset();
        return;
    }
    Installation& copy = plan.session->Copy();
    plan.wanted = copy.Settings();
    for (const SettingsAssignment& assignment : assignments_) {
        if (const Status set = SetSettingsValueFromText(plan.wanted, *assignment.field,
                                                        assignment.value);
            !set) {
            plan.outcome = Outcome::Failed;
            plan.why = Latin1ToUtf8(set.message());
            return;
        }
    }
    // The database connection may name only a driver of this system, as a
    // settings change of kestrova-admin.
    const std::string connection = plan.wanted.Text(SettingsText::ConnectionEdit);
    if (connection != copy.Settings().Text(SettingsText::ConnectionEdit)) {
        if (const Status driver = CheckDatabaseConnection(copy, connection); !driver) {
            plan.outcome = Outcome::Failed;
            plan.why = Latin1ToUtf8(driver.message());
            return;
        }
    }
    plan.changes = DiffSettingsRecords(copy.Settings(), plan.wanted);
    plan.outcome = plan.changes.empty() ? Outcome::AlreadySo : Outcome::WouldChange;
}

void SettingsRollout::Preview(const std::vector<ServerEntry>& servers,
                              const std::function<std::string(const ServerEntry&)>& password) {
    plans_.clear();
    plans_.resize(servers.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < servers.size(); ++i) {
        plans_[i].entry = servers[i];
        const std::string secret = password ? password(servers[i]) : std::string();
        threads.emplace_back([this, i, secret] { PreviewOne(plans_[i], secret); });
    }
    for (std::thread& thread : threads)
        thread.join();
}

void SettingsRollout::Apply() {
    std::vector<std::thread> threads;
    for (ServerPlan& plan : plans_) {
        if (plan.outcome != Outcome::WouldChange)
            continue;
        threads.emplace_back([&plan] {
            // Only the fields that differ from what was read travel; the
            // server stores them only while they still hold what was read.
            plan.session->Copy().Settings() = plan.wanted;
            const Status stored = plan.session->Store().StoreSettingsRecord();
            if (stored) {
                plan.outcome = Outcome::Changed;
            } else {
                plan.why = Latin1ToUtf8(stored.message());
                plan.outcome = stored.message() == remote::kStaleSettingsMessage
                                   ? Outcome::Refused
                                   : Outcome::Failed;
            }
            plan.session->Close();
        });
    }
    for (std::thread& thread : threads)
        thread.join();
}

std::string SettingsRollout::Summary() const {
    constexpr std::array kOrder = {Outcome::Changed,     Outcome::WouldChange, Outcome::AlreadySo,
                                   Outcome::Unreachable, Outcome::Refused,     Outcome::Failed};
    std::string text;
    for (const Outcome outcome : kOrder) {
        std::size_t count = 0;
        for (const ServerPlan& plan : plans_)
            count += plan.outcome == outcome ? 1 : 0;
        if (count == 0)
            continue;
        if (!text.empty())
            text += ", ";
        text += std::to_string(count) + " " + std::string(OutcomeName(outcome));
    }
    return text.empty() ? "no servers" : text;
}

} // namespace kestrova::fleet
