/*
 * Turns journal entries into the forms a history listing or display carries. Head copies an
 * entry's fields and its full object count. ListedHistoryItem keeps at most HistoryListedObjects
 * objects, without lines, while ShownHistoryItem keeps every object with its change lines, capped
 * at HistoryShownLines. LaterChangeText words the refusal of a revert that later changes block.
 */
#include "store/history/HistorySource.h"

#include "store/history/JournalShow.h"

namespace kestrova {

namespace {

HistoryItem Head(const JournalEntry& entry) {
    HistoryItem item;
    item.id = entry.id;
    item.time = entry.time;
    item.who = entry.who;
    item.program = entry.program;
    item.address = entry.address;
    item.summary = entry.summary;
    // The count is the entry's whole number of objects, so a listing that carries only the first
    // 20 still says how many there are.
    item.objectCount = static_cast<uint32_t>(entry.objects.size());
    return item;
}

HistoryObjectLine ObjectLine(const JournalObject& object) {
    HistoryObjectLine line;
    line.kind = object.kind;
    line.name = object.name;
    line.change = std::string(ObjectChangeName(object));
    line.file = object.file;
    return line;
}

} // namespace

HistoryItem ListedHistoryItem(const JournalEntry& entry) {
    HistoryItem item = Head(entry);
    for (std::size_t i = 0; i < entry.objects.size() && i < HistoryListedObjects; ++i)
        item.objects.push_back(ObjectLine(entry.objects[i]));
    return item;
}

HistoryItem ShownHistoryItem(const JournalEntry& entry) {
    HistoryItem item = Head(entry);
    for (const JournalObject& object : entry.objects) {
        HistoryObjectLine line = ObjectLine(object);
        line.lines = DescribeObjectChange(object);
        // Example: 5003 lines keep the first 5000 and gain "... and 3 more lines", so an object
        // carries at most 5001 lines.
        if (line.lines.size() > HistoryShownLines) {
            const std::size_t rest = line.lines.size() - HistoryShownLines;
            line.lines.resize(HistoryShownLines);
            line.lines.push_back("... and " + std::to_string(rest) + " more lines");
        }
        item.objects.push_back(std::move(line));
    }
    return item;
}

std::string LaterChangeText(uint64_t id, const std::vector<LaterChange>& later) {
    std::string text = "Entry " + std::to_string(id) + " is not reverted: ";
    for (std::size_t i = 0; i < later.size(); ++i)
        text += (i ? "; " : "") + later[i].object + " was changed again by entry " +
                std::to_string(later[i].laterId) + " (" + later[i].who + ")";
    return text + ".";
}

} // namespace kestrova
