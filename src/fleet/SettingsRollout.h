#pragma once
// One change of the global settings carried to many servers (Rollout.h): each
// server is read and shown what would change, by field name ("settings:
// SMTPPortEdit 25 -> 2525"), and then changed with the settings fields
// command (4144) against the record that preview read. A server whose named
// fields another program changed meanwhile refuses the whole change and
// keeps its state; the fields of one server are stored all or none.

#include "fleet/Rollout.h"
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

// The settings change as one server takes it.
std::unique_ptr<ServerChange> MakeSettingsChange(std::vector<SettingsAssignment> assignments);

class SettingsRollout : public Rollout {
public:
    SettingsRollout(std::vector<SettingsAssignment> assignments, std::string programDir,
                    int timeoutMs);
};

} // namespace kestrova::fleet
