#pragma once
// One change of a whole policy text file of the administered installation:
// read, change, write back. Locally the installation's writer lock is held
// across the three steps, so a change made by another program in between is
// never overwritten; over a link each step is one command, and the write goes
// through only while the file still holds what was read. A write refused
// because another writer came first is made again from a fresh read, so the
// edit lands on top of their change; after a few refusals in a row the
// refusal (FileChangedRefusal) is returned and nothing is written.

#include "support/Status.h"

#include <functional>
#include <string>
#include <string_view>

namespace kestrova {
class Installation;
}
namespace kestrova {
class ConfigFileAccess;
} // namespace kestrova

namespace kestrova::policy {

// `edit` gets the file's text (empty when it is missing) and changes it; a
// failure of `edit` writes nothing. The file is written only when its text
// changed. `edit` may run more than once, each time on the file as it is then.
[[nodiscard]] Status EditPolicyFile(const Installation& installation, ConfigFileAccess& files,
                                    std::string_view path,
                                    const std::function<Status(std::string&)>& edit);

} // namespace kestrova::policy
