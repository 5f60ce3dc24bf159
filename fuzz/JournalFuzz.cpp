// A change journal segment from anywhere (a damaged disk, a crash, a hand
// edit): reading must stay inside the bytes and never inflate an object past
// its ceiling, and the next append must still land after the last intact
// entry and read back.

#include "store/history/ChangeJournal.h"

#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <string_view>
#include <unistd.h>

namespace {

void Check(bool condition) {
    if (!condition)
        std::abort();
}

const std::string& ConfigDirectory() {
    static const std::string dir = [] {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "kestrova-journal-fuzz-XXXXXX").string();
        Check(::mkdtemp(pattern.data()) != nullptr);
        return pattern + "/";
    }();
    return dir;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    using namespace kestrova;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    JournalEntry decoded;
    if (DecodeJournalEntry(bytes, decoded)) {
        for (const JournalObject& object : decoded.objects) {
            const auto before = object.Before();
            Check(!before || before->size() == object.PlainBeforeSize());
        }
    }

    // The bytes as the journal's only segment, a new file each time.
    const std::string history = ConfigDirectory() + "history/";
    std::error_code ec;
    std::filesystem::remove_all(history, ec);
    std::filesystem::create_directories(history, ec);
    const std::string segment = history + "00000000000000000001.seg";
    const int fd = ::open(segment.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    Check(fd >= 0);
    Check(::write(fd, data, size) == static_cast<ssize_t>(size));
    ::close(fd);

    ChangeJournal journal(ConfigDirectory());
    uint64_t read = 0;
    uint64_t lastId = 0;
    Check(static_cast<bool>(journal.Read({}, JournalOrder::OldestFirst, [&](const JournalEntry& e) {
        for (const JournalObject& object : e.objects) {
            if (const auto after = object.After())
                Check(after->size() <= JournalObjectCeiling);
        }
        ++read;
        lastId = e.id;
        return read < 1000;
    })));

    JournalEntry entry;
    entry.who = "fuzz";
    entry.summary = "appended";
    const auto id = journal.Append(entry, false);
    // Refused only when a forged entry claims the last id there is.
    if (!id)
        return 0;
    // The appended entry is the newest one a reader finds (a forged segment
    // may repeat ids before it; it lands after them all the same).
    bool newest = false;
    Check(static_cast<bool>(journal.Read({}, JournalOrder::NewestFirst, [&](const JournalEntry& e) {
        newest = e.id == *id && e.summary == "appended";
        return false;
    })));
    Check(newest);
    const auto found = journal.Find(*id);
    Check(found && found->has_value());
    return 0;
}
