#pragma once
// Schedule items as text for scripts: kestrova-admin shows each item as its
// list line and reads the same lines back, so "show" output can be edited and
// given to "set".

#include "policy/schedule/ScheduleBlock.h"
#include "store/accounts/AccountOperations.h"

#include <string>
#include <string_view>

namespace kestrova {

// Reads "Once At 06:00 [Mon, Tue]", "Every 20 Minutes Between: 06:00 - 18:00
// [Sun]", "Every 2 Hours", "Disabled" (either case; without a day list the
// item applies on every day). What the line does not say takes the values of
// a new item.
[[nodiscard]] StoreResult<TScheduleItem> ParseScheduleItemText(std::string_view text);

// The items' lines joined by "; "; empty for no items.
std::string ScheduleSummary(const TScheduleBlock& block);

} // namespace kestrova
