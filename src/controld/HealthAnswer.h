#pragma once
// The Control service's answer to 4155: the figures of its own machine that
// the overview of many servers shows beside the services' states.

#include "monitor/services/InstallationMetrics.h"
#include "remote/link/CommandTable.h"

#include <functional>
#include <optional>

namespace kestrova::controld {

// The reply to 4155 from `source`'s figures; a failure without a source.
std::optional<remote::LinkBuffer>
AnswerHealthFigures(const std::function<monitor::InstallationFigures()>& source);

} // namespace kestrova::controld
