#pragma once
// The fixed tables of the content filter editor: the 28 kinds of condition
// and the 15 rows of actions it offers, with their description captions, and
// the string operators with their plain and negated codes.

#include "policy/content/ContentCondition.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kestrova::policy {

inline constexpr int kNoSubject = -1;

struct ContentConditionRow {
    std::string_view caption;     // "<a>" and "</a>" mark the link, "%s" the value
    uint8_t expression;           // ContentExpression
    int subject;                  // offset 2 for string tests, else kNoSubject
    std::string_view defaultWord; // shown when the value is empty; "" for none
};

inline constexpr std::size_t kConditionRowCount = 28;
inline constexpr std::size_t kActionRowCount = 15;

const std::array<ContentConditionRow, kConditionRowCount>& ConditionRows();

struct ContentActionRow {
    std::string_view caption;
    std::string_view defaultWord;
    std::string_view checkListText; // what the action check list shows
};
const std::array<ContentActionRow, kActionRowCount>& ActionRows();

// Action rows by meaning.
enum ContentActionRowIndex : int {
    ActionRejectAcceptDelete = 0,
    ActionStop = 1,
    ActionForward = 2,
    ActionCopy = 3,
    ActionRespond = 4,
    ActionSend = 5,
    ActionExecute = 6,
    ActionEditHeader = 7,
    ActionHeaderFooter = 8,
    ActionStripAll = 9,
    ActionExtract = 10,
    ActionAppend = 11,
    ActionSmtpResponse = 12,
    ActionFixRfc822 = 13,
    ActionSpamGenuine = 14,
};

// The row of the condition check list a stored condition belongs to; a
// condition whose kind and subject match no row counts as row 0.
int ConditionRowOf(const TContentCondition& condition);

// The check list's text of a condition row: the caption with the default word
// for "%s" and without link marks.
std::string ConditionRowText(std::size_t row);

// A new condition of the row's kind: operator 8, the join given, option bits 7
// for the RFC822 condition.
TContentCondition NewCondition(std::size_t row, bool andJoin);

// The string operators in the order of the string dialog's function list.
struct ContentOperator {
    std::string_view name;
    uint8_t plainCode;
    uint8_t negatedCode;
};
const std::array<ContentOperator, 7>& ContentOperators();

// The function list position and negation of a stored operator code; nothing
// for a code the table does not know.
struct OperatorChoice {
    int position;
    bool negated;
};
std::optional<OperatorChoice> OperatorOf(uint8_t code);

} // namespace kestrova::policy
