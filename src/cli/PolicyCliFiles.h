#pragma once
// The files of the administered installation for the policy commands: this
// machine's, or a Control service's through the link.

#include "cli/CliContext.h"
#include "remote/client/RemoteConfigFiles.h"

#include <optional>

namespace kestrova::cli {

class PolicyCliFiles {
public:
    explicit PolicyCliFiles(const CliContext& context) : local_(context.writes) {
        if (context.remote && context.files)
            files_ = &remote_.emplace(*context.files);
    }
    PolicyCliFiles(const PolicyCliFiles&) = delete;
    PolicyCliFiles& operator=(const PolicyCliFiles&) = delete;
    ConfigFileAccess& Files() { return *files_; }

private:
    LocalConfigFiles local_;
    std::optional<remote::RemoteConfigFiles> remote_;
    ConfigFileAccess* files_ = &local_;
};

} // namespace kestrova::cli
