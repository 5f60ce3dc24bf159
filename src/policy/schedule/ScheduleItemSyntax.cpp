/*
 * Parses one schedule item line into a TScheduleItem, and joins a block's item texts into one
 * summary. Parsing lowercases and trims the text, cuts off a trailing bracketed day list, splits
 * the rest on white space, and matches the word shapes of Disabled, Once At and Every. Each
 * failure goes through NotAnItem, which quotes the input and gives example lines. Fields the text
 * does not set keep the values of TScheduleItem::NewItem.
 */
#include "policy/schedule/ScheduleItemSyntax.h"

#include "support/Strings.h"

#include <algorithm>
#include <array>
#include <sstream>
#include <vector>

namespace kestrova {

namespace {

// Indexed 0 for Sunday to 6 for Saturday, and the index found is the day number given to SetDay.
// Names must be these lowercase forms because the text is lowercased before matching.
constexpr std::array<const char*, 7> DayNames{"sun", "mon", "tue", "wed", "thu", "fri", "sat"};
// Both bounds are inclusive, 3600 minutes and 60 hours, and zero is accepted for each.
constexpr int32_t MaxMinutes = 60 * 60;
constexpr int32_t MaxHours = 60;

Status NotAnItem(std::string_view text, std::string_view why) {
    return Status::Failure("\"" + std::string(text) + "\" is not a schedule item (" +
                           std::string(why) +
                           "; e.g. \"Once At 06:00 [Mon, Fri]\", \"Every 20 Minutes Between: "
                           "06:00 - 18:00\", \"Disabled\")");
}

// "hh:nn" or "hh.nn" with digits only on both sides.
std::optional<double> StrictTime(std::string_view text) {
    // Takes one or two digits on each side of the first ":" or ".", so "6:5" and "06.00" pass
    // while "006:00", ":30" and "6:" fail. The conversion itself is left to ParseTimeText.
    const std::string t = Trim(text);
    const std::size_t separator = t.find_first_of(":.");
    if (separator == std::string::npos || separator == 0 || separator + 1 >= t.size() ||
        separator > 2 || t.size() - separator - 1 > 2)
        return std::nullopt;
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (i != separator && (t[i] < '0' || t[i] > '9'))
            return std::nullopt;
    }
    return ParseTimeText(t);
}

std::vector<std::string> Words(std::string_view text) {
    // Splits on any run of white space, so extra spaces between words do not matter.
    std::istringstream in{std::string(text)};
    std::vector<std::string> words;
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

} // namespace

StoreResult<TScheduleItem> ParseScheduleItemText(std::string_view text) {
    const std::string lower = LowerCase(Trim(text));
    TScheduleItem item = TScheduleItem::NewItem();
    std::string head = lower;
    // Only the first "[" and the first "]" after it count; anything but white space after the "]"
    // is refused.
    if (const std::size_t open = lower.find('['); open != std::string::npos) {
        const std::size_t close = lower.find(']', open);
        if (close == std::string::npos || !Trim(lower.substr(close + 1)).empty())
            return NotAnItem(text, "the day list ends with \"]\" at the end");
        head = Trim(lower.substr(0, open));
        const std::string days = Trim(lower.substr(open + 1, close - open - 1));
        // A day list replaces the default days. Every day is cleared first, so "[Mon]" leaves only
        // Monday set and "[no days]" leaves none.
        for (int day = 0; day < 7; ++day)
            item.SetDay(day, false);
        if (days != "no days") {
            // Each name must equal an entry exactly. Naming a day twice just sets it again.
            for (const std::string& name : SplitList(days, ',')) {
                const auto* found = std::find_if(DayNames.begin(), DayNames.end(),
                                                 [&](const char* d) { return name == d; });
                if (found == DayNames.end())
                    return NotAnItem(text, "\"" + name + "\" is not a day (Sun to Sat)");
                item.SetDay(static_cast<int>(found - DayNames.begin()), true);
            }
        }
    }
    const std::vector<std::string> words = Words(head);
    // Disabled takes no other words; "disabled now" falls through to the last error.
    if (words.size() == 1 && words[0] == "disabled") {
        item.SetMode(ScheduleMode::Disabled);
        return item;
    }
    // Exactly three words are needed, so "Once At 06:00" parses but "Once At 06 : 00" does not.
    if (words.size() == 3 && words[0] == "once" && words[1] == "at") {
        const auto at = StrictTime(words[2]);
        if (!at)
            return NotAnItem(text, "the time is hh:nn, 00:00 to 23:59");
        item.SetMode(ScheduleMode::Once);
        item.SetAtTime(*at);
        return item;
    }
    if (words.size() >= 3 && words[0] == "every") {
        // For example, "every 20 minutes" gives value 20 with minutes set, within 3600, while
        // "every 61 hours" fails the hour bound. Singular and plural unit words are both accepted.
        const auto value = ParseInt(words[1]);
        const bool hours = words[2] == "hours" || words[2] == "hour";
        const bool minutes = words[2] == "minutes" || words[2] == "minute";
        if (!value || *value < 0 || (!hours && !minutes) ||
            *value > (hours ? MaxHours : MaxMinutes))
            return NotAnItem(text, "the interval is 0 to 3600 Minutes or 0 to 60 Hours");
        item.SetMode(ScheduleMode::Every);
        item.SetInterval(IntervalFromControls(*value, hours));
        // Without a window the item runs all day. AllDay is cleared only once a valid window has
        // been parsed.
        item.SetAllDay(true);
        if (words.size() == 3)
            return item;
        if (words[3] != "between:" && words[3] != "between")
            return NotAnItem(text, "after the interval comes \"Between: hh:nn - hh:nn\"");
        std::string window;
        // The remaining words are joined without spaces, so "06:00 - 18:00" and "06:00-18:00" both
        // become "06:00-18:00" and are split at the first dash.
        for (std::size_t i = 4; i < words.size(); ++i)
            window += words[i];
        const std::size_t dash = window.find('-');
        const auto from =
            dash == std::string::npos ? std::nullopt : StrictTime(window.substr(0, dash));
        const auto to =
            dash == std::string::npos ? std::nullopt : StrictTime(window.substr(dash + 1));
        if (!from || !to)
            return NotAnItem(text, "the window is \"Between: hh:nn - hh:nn\"");
        item.SetAllDay(false);
        item.SetFromTime(*from);
        item.SetToTime(*to);
        return item;
    }
    // Any other first word, or a known word with the wrong word count, ends here.
    return NotAnItem(text, "it starts with Once At, Every or Disabled");
}

std::string ScheduleSummary(const TScheduleBlock& block) {
    std::string text;
    for (int i = 0; i < block.ItemCount(); ++i) {
        if (i)
            text += "; ";
        text += ScheduleItemText(block.Item(i));
    }
    return text;
}

} // namespace kestrova
