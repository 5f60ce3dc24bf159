// The schedule block, a task line and a watchdog line from arbitrary bytes:
// nothing is read past a buffer, every text can be shown, and what a parser
// reads writes back to a line that reads the same.

#include "policy/schedule/RemoteServerWatchdog.h"
#include "policy/schedule/ScheduleBlock.h"
#include "policy/schedule/ScheduleListText.h"
#include "policy/schedule/TaskBase64.h"
#include "policy/schedule/TaskSchedule.h"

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

    // Each input is read twice as a schedule block, from exactly its bytes and from its leading
    // bytes, and both readings must give an item count within range.
    for (const TScheduleBlock& block :
         {TScheduleBlock::FromExactBytes(input), TScheduleBlock::FromLeadingBytes(input)}) {
        Check(block.ItemCount() >= 0 && block.ItemCount() <= ScheduleMaxItems);
        for (int i = 0; i < block.ItemCount(); ++i) {
            const std::string text = ScheduleItemText(block.Item(i));
            // Every item, whatever its bytes, must have a non-empty text and a time text of at
            // least five characters.
            Check(!text.empty());
            const TScheduleItem item = block.Item(i);
            Check(FormatTimeText(item.AtTime()).size() >= 5);
        }
        // Removing the first item of a copy must succeed whenever there is one, and the block must
        // still give its fixed byte size.
        TScheduleBlock edited = block;
        if (edited.ItemCount() > 0)
            Check(edited.Remove(0));
        Check(edited.ToBytes().size() == ScheduleBlockBytes);
    }
    // A time that parses must lie in the range [0, 1).
    if (const auto time = ParseTimeText(input))
        Check(*time >= 0 && *time < 1);

    // Decoding with a cap of one block's size never yields more than that cap.
    Check(TaskBase64Decode(input, ScheduleBlockBytes).size() <= ScheduleBlockBytes);

    const ScheduleListText list(input);
    // Each row is tried both as a task line and as a watchdog line.
    for (const std::string& row : list.Rows()) {
        const TaskLine task = TaskLine::Parse(row);
        // Only a task that passes its check must round-trip, with format, parse and format again
        // giving the same text.
        if (task.Check().ok()) {
            const TaskLine again = TaskLine::Parse(task.Format());
            Check(again.Format() == task.Format());
        }
        (void)TaskMessage::FromDescription(task.message).Description();

        const WatchedServer server = WatchedServer::Parse(row);
        // For a watched server that passes its check, the port and result pattern must survive a
        // format and parse.
        if (server.Check().ok()) {
            const WatchedServer again = WatchedServer::Parse(server.Format());
            Check(again.port == server.port && again.resultRegEx == server.resultRegEx);
        }
    }
    return 0;
}
