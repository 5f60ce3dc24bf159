// path.cfg and the comment rule on arbitrary bytes.

#include "store/install/InstallPaths.h"
#include "store/settings/CommentRule.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

// Splits the bytes into lines and checks that the comment rule never makes a line longer, then
// applies the bytes as path.cfg over fixed default paths and checks the resulting config
// directory.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kestrova;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const std::string& line : SplitTextLines(text)) {
        const std::string cleaned = ApplyCommentRule(line);
        if (cleaned.size() > line.size())
            std::abort();
    }
    InstallPaths paths;
    paths.ProgramDir = "/opt\\kestrova\\";
    paths.ConfigDir = paths.ProgramDir + "config\\";
    ApplyPathCfg(text, paths);
    // Whatever path.cfg says, the config directory must stay non-empty, end in a backslash, and be
    // no longer than the program directory plus the longest value plus one separator.
    if (paths.ConfigDir.empty() || paths.ConfigDir.back() != '\\')
        std::abort();
    if (paths.ConfigDir.size() > PathCfgMaximumValue + paths.ProgramDir.size() + 1)
        std::abort();
    return 0;
}
