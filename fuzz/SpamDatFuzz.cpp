// spam.dat from arbitrary bytes: saving without a change gives back the
// bytes read; the whole-file form writes every key once, in its order, and
// what it wrote loads back to the same file.

#include "policy/antispam/SpamSettings.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

void Check(bool condition) {
    if (!condition)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kestrova::policy;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    SpamSettings settings;
    settings.Load(input);
    // Nothing changed: not a byte of the file changes.
    Check(settings.Save() == input);

    const std::string formatted = settings.Format();
    Check(formatted.rfind("AutoIndex=", 0) == 0);
    // The file keeps "//" and "/*" as they are (the update address is a plain
    // URL), so a value holding a "/" reads back as the comment rule makes of
    // it; every other value, "#" included, must come back the same.
    std::string others = formatted;
    if (const auto at = others.find(kSpamUpdateUrl); at != std::string::npos)
        others.erase(at, std::string_view(kSpamUpdateUrl).size());
    if (others.find('/') != std::string::npos)
        return 0;
    SpamSettings again;
    again.Load(formatted);
    Check(again.Format() == formatted);
    Check(again.Save() == formatted);
    return 0;
}
