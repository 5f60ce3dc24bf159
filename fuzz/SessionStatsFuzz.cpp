// What a service or a Control service sends the Server Monitor, and what an
// administrator types into its filter: a session list of any length, a
// session key and a day log of any bytes, filter texts of any bytes. Every
// input is read without a crash or a read beyond it; a list gives exactly
// its whole records; an extract holds only lines of the log; a filter with a
// pattern that cannot match never lets a session through.
// Input: two bytes giving the length of the session list, the list, 144
// bytes of key (short inputs are padded), then the log; the first 64 bytes
// of the log also serve as the filter's IP and value texts.

#include "monitor/stats/HistoryFilter.h"
#include "monitor/stats/SessionExtract.h"
#include "monitor/stats/SessionRecord.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    using namespace kestrova::monitor;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    if (input.size() < 2)
        return 0;
    const std::size_t listSize =
        std::min<std::size_t>((std::size_t{data[0]} << 8 | data[1]), input.size() - 2);
    const std::string_view list = input.substr(2, listSize);
    const std::string_view rest = input.substr(2 + listSize);

    const SessionList sessions = ParseSessionList(list, 4);
    const std::size_t whole = list.size() / TSessionRecord::Size;
    if (sessions.records.size() != std::min<std::size_t>(whole, 4))
        __builtin_trap();

    const SessionKey key =
        DecodeSessionKey(rest.substr(0, std::min<std::size_t>(rest.size(), 144)));
    const std::string_view log = rest.size() > 144 ? rest.substr(144) : std::string_view();
    const std::string extract = ExtractSession(log, key);
    // Every line of the extract is a line of the log (CR LF added).
    std::size_t at = 0;
    while (at < extract.size()) {
        const std::size_t end = extract.find("\r\n", at);
        if (end == std::string::npos || log.find(extract.substr(at, end - at)) == std::string::npos)
            __builtin_trap();
        at = end + 2;
    }

    HistoryFilter filter;
    const std::string_view text = log.substr(0, std::min<std::size_t>(log.size(), 64));
    filter.ip = std::string(text.substr(0, text.size() / 2));
    filter.value = std::string(text.substr(text.size() / 2));
    filter.length = filter.value;
    filter.amount = filter.ip;
    const HistoryFilterTest test(filter);
    HistoryFilter never;
    never.value = "^(?!)";
    const HistoryFilterTest none(never);
    for (const TSessionRecord& session : sessions.records) {
        (void)test.Passes(session);
        (void)SessionDurationSeconds(session);
        (void)DateTimeText(session.StartTime());
        if (none.Passes(session))
            __builtin_trap();
    }
    return 0;
}
