// A catalog document and proxy.cfg from arbitrary bytes: nothing is read past
// the text, and what is read writes back to a text that reads the same.

#include "policy/catalog/CatalogDocument.h"
#include "policy/catalog/CatalogItems.h"
#include "policy/proxy/ProxySettings.h"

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
    using namespace kestrova;
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    const CatalogDocument document = CatalogDocument::Parse(input);
    const std::string written = document.Format();
    const CatalogDocument again = CatalogDocument::Parse(written);
    Check(again.Catalogs() == document.Catalogs());
    Check(again.Format() == written);
    for (const TCatalogItem& catalog : document.Catalogs()) {
        const ScheduleListText items(catalog.items);
        for (const std::string& row : items.Rows()) {
            const CatalogItemRow parsed = CatalogItemRow::Parse(row);
            if (parsed.Check().ok())
                Check(CatalogItemRow::Parse(parsed.Format()).item == parsed.item);
        }
    }

    TProxySettings settings;
    settings.Read(input);
    const std::string lines = settings.Format();
    if (settings.Check().ok()) {
        TProxySettings read;
        read.Read(lines);
        Check(read.Format() == lines);
    }

    // Storing nothing keeps every byte; storing a key changes what it reads
    // back as, and nothing else.
    Check(MergeProxyText(input, settings, {}) == (input.empty() ? lines : std::string(input)));
    TProxySettings edited = settings;
    edited.active = !edited.active;
    edited.deleteLogs = edited.deleteLogs == 7 ? 8 : 7;
    const std::string merged = MergeProxyText(input, edited, ChangedProxyKeys(settings, edited));
    TProxySettings back;
    back.Read(merged);
    Check(back == edited);
    return 0;
}
