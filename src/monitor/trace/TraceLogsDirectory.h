#pragma once
// Where an installation's services write their day logs: the logs directory
// of the settings record, as a host path ending in "/".

#include "store/accounts/AccountOperations.h"

#include <string>

namespace kestrova {
class Installation;
}

namespace kestrova::monitor {

StoreResult<std::string> TraceLogsDirectory(const Installation& installation);

} // namespace kestrova::monitor
