#pragma once
// One change of a whole policy text file of the administered installation:
// read, change, write back. Locally the installation's writer lock is held
// across the three steps, so a change made by another program in between is
// never overwritten; over a link each step is one command.

#include "support/Status.h"

#include <functional>
#include <string>
#include <string_view>

namespace kestrova {
class Installation;
}
namespace kestrova::remote {
class ConfigFileAccess;
}

namespace kestrova::policy {

// `edit` gets the file's text (empty when it is missing) and changes it; a
// failure of `edit` writes nothing. The file is written only when its text
// changed.
[[nodiscard]] Status EditPolicyFile(const Installation& installation,
                                    remote::ConfigFileAccess& files, std::string_view path,
                                    const std::function<Status(std::string&)>& edit);

} // namespace kestrova::policy
