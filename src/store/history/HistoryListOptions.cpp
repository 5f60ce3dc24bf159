/*
 * Parses the arguments of history list. Flags are taken first, then each valued option, and each
 * is erased from the vector as it is taken, so any argument left over is an error. The --since and
 * --until values go through ParseHistoryTime against `now`, in Unix seconds. The --who and
 * --object values are converted from UTF-8 to Latin-1. The --limit value must be a whole number of
 * at least 1.
 */
#include "store/history/HistoryListOptions.h"

#include "support/Strings.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <tuple>

namespace kestrova {

namespace {

// Rejects empty text, trailing characters, a sign and values beyond int64_t; "-3" parses but fails
// the sign check.
std::optional<int64_t> Number(std::string_view text) {
    int64_t value = 0;
    const auto parsed = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || parsed.ec != std::errc() || parsed.ptr != text.data() + text.size() ||
        value < 0)
        return std::nullopt;
    return value;
}

// Takes "--name" from the arguments.
bool TakeFlag(std::vector<std::string>& args, std::string_view name) {
    // Only the first occurrence is removed; a repeated flag stays in the vector and is reported as
    // an argument history list does not take.
    const auto it = std::find(args.begin(), args.end(), name);
    if (it == args.end())
        return false;
    args.erase(it);
    return true;
}

} // namespace

// False only when the name is the last argument with nothing after it. An absent option returns
// true and leaves `value` untouched. A second occurrence stays behind, like a repeated flag.
bool TakeOptionValue(std::vector<std::string>& args, std::string_view name,
                     std::optional<std::string>& value) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] != name)
            continue;
        if (i + 1 >= args.size())
            return false;
        value = args[i + 1];
        args.erase(args.begin() + static_cast<std::ptrdiff_t>(i),
                   args.begin() + static_cast<std::ptrdiff_t>(i) + 2);
        return true;
    }
    return true;
}

StoreResult<HistoryListOptions> ParseHistoryListOptions(std::vector<std::string> args,
                                                        int64_t now) {
    HistoryListOptions options;
    options.json = TakeFlag(args, "--json");
    options.oldestFirst = TakeFlag(args, "--oldest-first");
    std::optional<std::string> since, until, who, object, limit;
    // Because flags were removed first, "--since --json" loses "--json" as a flag and then fails
    // for lack of a value.
    if (!TakeOptionValue(args, "--since", since) || !TakeOptionValue(args, "--until", until) ||
        !TakeOptionValue(args, "--who", who) || !TakeOptionValue(args, "--object", object) ||
        !TakeOptionValue(args, "--limit", limit))
        return Status::Failure("an option of history list lacks its value");
    if (!args.empty())
        return Status::Failure("history list does not take \"" + args.front() + "\"");
    for (auto [text, into, name] : {std::tuple{&since, &options.filter.since, "--since"},
                                    std::tuple{&until, &options.filter.until, "--until"}}) {
        if (!*text)
            continue;
        *into = ParseHistoryTime(**text, now);
        if (!*into)
            return Status::Failure(std::string(name) +
                                   " takes YYYY-MM-DD[ HH:MM[:SS]], today, yesterday or an age "
                                   "such as 24h, not \"" +
                                   **text + "\"");
    }
    for (auto [text, into, name] :
         {std::tuple{&who, &options.filter.who, "--who"},
          std::tuple{&object, &options.filter.objectPattern, "--object"}}) {
        if (!*text)
            continue;
        const auto latin1 = Utf8ToLatin1(**text);
        if (!latin1)
            return Status::Failure(std::string(name) + " takes Latin-1 characters only");
        *into = *latin1;
    }
    if (limit) {
        const auto most = Number(*limit);
        // "--limit 0" is refused here, not taken as no limit.
        if (!most || *most == 0)
            return Status::Failure("--limit takes a number of 1 or more");
        options.limit = static_cast<uint64_t>(*most);
    }
    return options;
}

// "today" is midnight UTC of `now`: with now 90000, today is 86400 and yesterday is 0.
std::optional<int64_t> ParseHistoryTime(std::string_view text, int64_t now) {
    const int64_t day = 86400;
    if (text == "today")
        return now - now % day;
    if (text == "yesterday")
        return now - now % day - day;
    // An age is a count of minutes, hours or days before `now`: "24h" gives now - 86400. The cap
    // on the count keeps the product within int64_t.
    if (text.size() >= 2 && (text.back() == 'm' || text.back() == 'h' || text.back() == 'd')) {
        const auto count = Number(text.substr(0, text.size() - 1));
        if (!count || *count > 100000 * day)
            return std::nullopt;
        const int64_t unit = text.back() == 'm' ? 60 : text.back() == 'h' ? 3600 : day;
        return now - *count * unit;
    }
    std::tm when{};
    int consumed = 0;
    std::string copy(text);
    int year = 0, month = 0, dayOfMonth = 0, hour = 0, minute = 0, second = 0;
    // %n stores how many characters the date took without counting toward the result of 3.
    const int fields =
        std::sscanf(copy.c_str(), "%4d-%2d-%2d%n", &year, &month, &dayOfMonth, &consumed);
    if (fields != 3)
        return std::nullopt;
    std::string_view rest = text.substr(static_cast<std::size_t>(consumed));
    if (!rest.empty()) {
        // Both "2024-05-01 10:00" and "2024-05-01T10:00Z" are accepted; the trailing Z is dropped.
        if (rest.front() != ' ' && rest.front() != 'T')
            return std::nullopt;
        std::string time(rest.substr(1));
        if (!time.empty() && time.back() == 'Z')
            time.pop_back();
        int used = 0;
        // The form with seconds is tried first. `second` is reset before the HH:MM attempt because
        // the failed scan may already have stored into it. Comparing `used` with the length
        // rejects any trailing text.
        if (std::sscanf(time.c_str(), "%2d:%2d:%2d%n", &hour, &minute, &second, &used) == 3 &&
            used == static_cast<int>(time.size())) {
        } else if (second = 0, used = 0;
                   std::sscanf(time.c_str(), "%2d:%2d%n", &hour, &minute, &used) == 2 &&
                   used == static_cast<int>(time.size())) {
        } else {
            return std::nullopt;
        }
    }
    // The day is checked only against 31, and a second of 60 is allowed. Both go to timegm, which
    // normalises them, for example 31 February into early March.
    if (month < 1 || month > 12 || dayOfMonth < 1 || dayOfMonth > 31 || hour > 23 || minute > 59 ||
        second > 60 || year < 1970)
        return std::nullopt;
    when.tm_year = year - 1900;
    when.tm_mon = month - 1;
    when.tm_mday = dayOfMonth;
    when.tm_hour = hour;
    when.tm_min = minute;
    when.tm_sec = second;
    // timegm reads the fields as UTC, matching the UTC midnight used for today.
    return static_cast<int64_t>(timegm(&when));
}

} // namespace kestrova
