// Feeds arbitrary connection texts (the settings' ConnectionEdit, which an
// uploaded settings file decides) to the ODBC driver check: it never crashes,
// explains a refusal in one line, and hands on only a driver string that
// names a checked driver file.

#include "support/OdbcDriverPolicy.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void Check(bool condition) {
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kestrova;
    static const OdbcDriverPolicy::Places places = [] {
        auto p = OdbcDriverPolicy::SystemPlaces("", {"/usr/local/lib/kestrova"});
        p.userDataSources.clear();
        return p;
    }();
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto result = OdbcDriverPolicy::Check(input, places);
    using V = OdbcDriverPolicy::Verdict;
    if (result.verdict == V::Accepted) {
        Check(result.driverConnection.rfind("DRIVER={/", 0) == 0);
        // The string handed on is read back as the same driver.
        const auto again = OdbcDriverPolicy::Check(result.driverConnection, places);
        Check(again.verdict == V::Accepted);
        Check(again.driverConnection.substr(0, again.driverConnection.find('}')) ==
              result.driverConnection.substr(0, result.driverConnection.find('}')));
    } else if (result.verdict != V::Empty) {
        Check(!result.message.empty());
        Check(result.message.find('\n') == std::string::npos);
        Check(result.message.find('\r') == std::string::npos);
    }
    return 0;
}
