// A small antivirus plug-in for the tests: each export appends its own name
// and a line end to the file that KESTROVA_PLUGIN_RECORD names.

#include <cstdio>
#include <cstdlib>

namespace {

void Record(const char* name) {
    const char* file = std::getenv("KESTROVA_PLUGIN_RECORD");
    if (!file)
        return;
    if (std::FILE* out = std::fopen(file, "a")) {
        std::fprintf(out, "%s\n", name);
        std::fclose(out);
    }
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) void PopUp() {
    Record("PopUp");
}

#ifndef KESTROVA_PLUGIN_WITHOUT_CONFIGPLUG
__attribute__((visibility("default"))) void ConfigPlug() {
    Record("ConfigPlug");
}
#endif
}
