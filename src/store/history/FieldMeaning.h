#pragma once
// What a record field's stored number means, for the lines an administrator
// reads in the change history: "State 0 (Enabled) → 2 (Disabled (Login,
// Receive))", "MailboxLimit 51200 kB → 102400 kB", "LimitMailbox 0 (off) →
// 1 (on)". The meaning comes from the field table's own description of the
// field, so it is written once. Machine-read forms (--json, diff) keep the
// bare stored values.

#include "store/accounts/AccountFields.h"
#include "store/history/FieldDiff.h"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova {

// `value` (a field's value text) with its meaning: the label the description
// gives that number ("0 Enabled, 1 Disabled (Login), ..."), the unit it
// names ("..., kB.", "MB per day."), or on/off for a Boolean; the value as it
// is when the description says nothing of it.
std::string ValueWithMeaning(std::string_view value, const AccountField& field);

// Each changed field of `changes` found by name in `fields` gets its values
// with their meaning.
void AddFieldMeanings(std::vector<FieldChange>& changes, std::span<const AccountField> fields);

} // namespace kestrova
