// settings.cfg bytes from anywhere: the load must accept any length and
// content, keep the record at its size and leave every text field readable.

#include "store/install/Installation.h"
#include "store/settings/SettingsFile.h"
#include "store/settings/SettingsText.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kestrova;
    static Installation installation("/nonexistent/kestrova-fuzz/");
    installation.Settings() = TServerSettings();
    LoadSettingsBytes(installation, std::string_view(reinterpret_cast<const char*>(data), size));
    for (const SettingsField& field : SettingsFieldTable()) {
        const std::string value = SettingsValueText(installation.Settings(), field);
        if (field.type == FieldType::Text && value.size() > field.capacity)
            std::abort();
    }
    // The post-load steps hold their ranges whatever the file said.
    const TServerSettings& s = installation.Settings();
    if (s.I32(SettingsOffset::OutgoingPacketEdit) > 1000 || s.I32(SettingsOffset::LogCacheSize) > 5242880 ||
        s.U16(SettingsOffset::SessTimeOut) == 0)
        std::abort();
    return 0;
}
