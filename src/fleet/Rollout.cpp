/*
 * Carries one change to many servers in two phases kept in `plans_`, one ServerPlan per server.
 * Preview gives each server its own thread, which opens a session, loads the settings record,
 * makes a fresh change object and records what it would do. Only plans left at WouldChange keep
 * their session open. Apply then runs those plans' changes on their own threads over the same
 * sessions and closes them. Summary and NotTaken only read the plans, and each Preview call
 * replaces every plan, so Preview must come before Apply.
 */
#include "fleet/Rollout.h"

#include "support/Strings.h"

#include <array>
#include <thread>

namespace kestrova::fleet {

// Gives the text Summary prints for each outcome; the return after the switch covers a value
// outside the enumerators.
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

Rollout::Rollout(ChangeMaker make, std::string programDir, int timeoutMs)
    : make_(std::move(make)), programDir_(std::move(programDir)), timeoutMs_(timeoutMs) {}

void Rollout::PreviewOne(ServerPlan& plan, const std::string& password) {
    // The session lives in the plan so Apply can reuse the same link; every early return below
    // resets it so a failed server holds no link.
    plan.session = std::make_unique<ServerSession>(plan.entry, programDir_);
    if (plan.session->Open(password, timeoutMs_) != Reach::Reached) {
        plan.outcome = Outcome::Unreachable;
        plan.why = plan.session->Why();
        plan.session.reset();
        return;
    }
    // The settings give the server's directories and its domain table, which
    // every kind of change reads by.
    if (const Status loaded = plan.session->Store().LoadSettingsRecord(); !loaded) {
        plan.outcome = Outcome::Unreachable;
        plan.why = Latin1ToUtf8(loaded.message());
        plan.session.reset();
        return;
    }
    // Each server gets its own change object from the maker, so what Preview read there stays with
    // that server for Apply.
    plan.change = make_();
    plan.outcome = plan.change->Preview(*plan.session, plan.changes, plan.why);
    // A preview that says WouldChange but lists no changes counts as AlreadySo, so Apply writes
    // nothing where nothing differs.
    if (plan.outcome == Outcome::WouldChange && plan.changes.empty())
        plan.outcome = Outcome::AlreadySo;
    // Apply skips every outcome but WouldChange, so those sessions are closed now.
    if (plan.outcome != Outcome::WouldChange)
        plan.session->Close();
}

void Rollout::Preview(const std::vector<ServerEntry>& servers,
                      const std::function<std::string(const ServerEntry&)>& password) {
    plans_.clear();
    // Sized before any thread starts: the threads index into `plans_`, and a later resize could
    // move the plans under them.
    plans_.resize(servers.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < servers.size(); ++i) {
        plans_[i].entry = servers[i];
        // Passwords are fetched on the calling thread, one server after another, and copied into
        // each thread; with no callback every server gets an empty password.
        const std::string secret = password ? password(servers[i]) : std::string();
        threads.emplace_back([this, i, secret] { PreviewOne(plans_[i], secret); });
    }
    for (std::thread& thread : threads)
        thread.join();
}

void Rollout::Apply() {
    std::vector<std::thread> threads;
    for (ServerPlan& plan : plans_) {
        // A plan already applied says Changed, Refused or Failed, so a second Apply writes
        // nothing.
        if (plan.outcome != Outcome::WouldChange || !plan.session || !plan.change)
            continue;
        threads.emplace_back([&plan] {
            plan.why.clear();
            plan.outcome = plan.change->Apply(*plan.session, plan.why);
            // The session is closed whatever Apply answered, so each link is used for at most one
            // write.
            plan.session->Close();
        });
    }
    for (std::thread& thread : threads)
        thread.join();
}

std::string Rollout::Summary() const {
    // Changed comes first here, ahead of WouldChange, whatever order the enum declares.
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
        // Plans Changed, Changed and Unreachable give "2 changed, 1 unreachable".
        text += std::to_string(count) + " " + std::string(OutcomeName(outcome));
    }
    // kOrder lists all six outcomes, so the text is empty only when there are no plans.
    return text.empty() ? "no servers" : text;
}

// WouldChange and AlreadySo plans are left out; only the three failing outcomes are collected.
std::vector<ServerEntry> Rollout::NotTaken() const {
    std::vector<ServerEntry> servers;
    for (const ServerPlan& plan : plans_)
        if (plan.outcome == Outcome::Unreachable || plan.outcome == Outcome::Refused ||
            plan.outcome == Outcome::Failed)
            servers.push_back(plan.entry);
    return servers;
}

} // namespace kestrova::fleet
