// A history reply from a Control service that may lie: the reader must stay
// inside the bytes and reserve nothing a count merely claims; whatever it
// accepts must write back to bytes that read back the same.

#include "remote/link/HistoryWire.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

void Check(bool condition) {
    if (!condition)
        std::abort();
}

bool Same(const kestrova::HistoryItem& a, const kestrova::HistoryItem& b) {
    if (a.id != b.id || a.time != b.time || a.who != b.who || a.program != b.program ||
        a.address != b.address || a.summary != b.summary || a.objectCount != b.objectCount ||
        a.objects.size() != b.objects.size())
        return false;
    for (std::size_t i = 0; i < a.objects.size(); ++i)
        if (a.objects[i].kind != b.objects[i].kind || a.objects[i].name != b.objects[i].name ||
            a.objects[i].file != b.objects[i].file || a.objects[i].change != b.objects[i].change ||
            a.objects[i].lines != b.objects[i].lines)
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    using namespace kestrova;
    using namespace kestrova::remote;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    HistoryReader reader(bytes);
    HistoryItem item;
    while (reader.Item(item)) {
        HistoryWriter writer;
        std::size_t budget = kHistoryLineBudget + size;
        writer.Item(item, budget);
        HistoryReader again(writer.Bytes());
        HistoryItem back;
        Check(again.Item(back) && again.Remaining() == 0 && Same(item, back));
    }

    HistoryReader laterReader(bytes);
    LaterChange change;
    while (laterReader.Later(change))
        Check(laterReader.Remaining() <= size);
    return 0;
}
