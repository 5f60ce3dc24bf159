/*
 * Holds the editor's fixed tables as function-local statics, plus the lookups that map stored
 * conditions and operator codes back to positions in them. ConditionRows gives the check list
 * order of condition kinds, each with the expression and header type a stored condition carries.
 * ConditionRowOf maps a stored condition back to a row, NewCondition builds a condition from a
 * row, and ConditionRowText renders a row for the check list. ContentOperators and OperatorOf
 * translate between the string dialog's function list and stored operator codes.
 */
#include "policy/content/ContentFilterTables.h"

#include <string>

namespace kestrova::policy {

namespace {

// Narrows an expression to the byte the rows store, so a row compares directly with
// TContentCondition::Expression().
constexpr uint8_t E(ContentExpression e) {
    return static_cast<uint8_t>(e);
}

// The default word of every row that tests text against a string.
constexpr std::string_view kWords = "some words";

} // namespace

// Built once on first call and returned by reference. The order is the check list order that
// ConditionRowOf returns and NewCondition takes. Many rows share the String expression and differ
// only in subject, the header type a condition stores, so both fields are needed to tell rows
// apart.
const std::array<ContentConditionRow, kConditionRowCount>& ConditionRows() {
    using X = ContentExpression;
    static const std::array<ContentConditionRow, kConditionRowCount> rows = {{
        {"Where From: message header matches <a>%s</a>", E(X::String), 0, kWords},
        {"Where To: message header matches <a>%s</a>", E(X::String), 1, kWords},
        {"Where Subject: message header matches <a>%s</a>", E(X::String), 2, kWords},
        {"Where Cc: message header matches <a>%s</a>", E(X::String), 3, kWords},
        {"Where Reply-To: message header matches <a>%s</a>", E(X::String), 7, kWords},
        {"Where Bcc: message header matches <a>%s</a>", E(X::String), 4, kWords},
        {"Where Date: message header matches <a>%s</a>", E(X::String), 5, kWords},
        {"Where Attachment name matches <a>%s</a>", E(X::String), 8, kWords},
        {"Strip Attachment where attachment name matches <a>%s</a>", E(X::String), 17, kWords},
        {"Rename Attachment where attachment name matches <a>%s</a>", E(X::String), 18, kWords},
        {"Where Message contains attachment", E(X::String), 14, ""},
        {"Where Message charset matches <a>%s</a>", E(X::String), 22, kWords},
        {"Where Sender matches <a>%s</a>", E(X::String), 10, kWords},
        {"Where Recipient matches <a>%s</a>", E(X::String), 9, kWords},
        {"Where Sender/Recipient is <a>%s</a>", E(X::LocalRemote), kNoSubject, "local/remote"},
        {"Where Message body matches <a>%s</a>", E(X::String), 6, kWords},
        {"Where Whole message matches <a>%s</a>", E(X::String), 13, kWords},
        {"Where Custom message header matches <a>%s</a>", E(X::String), 11, kWords},
        {"Where Any message header matches <a>%s</a>", E(X::String), 12, kWords},
        {"Where Remote Hostname matches <a>%s</a>", E(X::String), 16, kWords},
        {"Where Message is <a>%s</a>", E(X::Size), kNoSubject, "size"},
        {"Where Message violates <a>%s</a>", E(X::Rfc822), kNoSubject, "RFC822"},
        {"Where Condition is execution of <a>%s</a>", E(X::Execution), kNoSubject, "application"},
        {"Where Remote IP address matches <a>%s</a>", E(X::String), 15, kWords},
        {"Where rDNS (PTR) matches <a>%s</a>", E(X::String), 19, kWords},
        {"Where Remote IP address is blocked by RBL <a>%s</a>", E(X::Rbl), kNoSubject, "server"},
        {"Where Spam engine detects spam", E(X::String), 20, ""},
        {"All messages", E(X::AllMessages), kNoSubject, ""},
    }};
    return rows;
}

// Row order follows ContentActionRowIndex, so ActionRows()[ActionExtract] is the extract row;
// inserting a row here must shift that enum as well.
const std::array<ContentActionRow, kActionRowCount>& ActionRows() {
    static const std::array<ContentActionRow, kActionRowCount> rows = {{
        {"<a>%s</a> message", "", "Reject/Accept/Delete message"},
        {"Stop content filter processing", "", "Stop content filter processing"},
        {"Forward to <a>%s</a>", "email address", "Forward to email address"},
        {"Copy to <a>%s</a>", "email address", "Copy to email address"},
        {"Respond with <a>%s</a>", "message", "Respond with message"},
        {"Send <a>%s</a>", "message", "Send message"},
        {"Execute <a>%s</a>", "application", "Execute application"},
        {"Edit message <a>%s</a>", "header", "Edit message header"},
        {"Add <a>%s</a>", "header/footer", "Add header/footer"},
        {"Strip all attachments", "", "Strip all attachments"},
        {"Extract all attachments to <a>%s</a>", "directory",
         "Extract all attachments to directory"},
        {"Add <a>%s</a> to a file", "text", "Add text to a file"},
        {"Respond with SMTP message <a>%s</a>", "text", "Respond with SMTP message text"},
        {"Fix RFC822 message violation", "", "Fix RFC822 message violation"},
        {"Mark as <a>Spam/Genuine</a>", "", "Mark as Spam/Genuine"},
    }};
    return rows;
}

int ConditionRowOf(const TContentCondition& condition) {
    const auto& rows = ConditionRows();
    // Scans in table order and takes the first row that fits. A kNoSubject row fits on the
    // expression alone; a string row also needs the header type. Example: a String condition with
    // header type 7 passes rows 0 to 3 (types 0, 1, 2, 3) and stops at row 4, Reply-To.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].expression != condition.Expression())
            continue;
        if (rows[i].subject == kNoSubject || rows[i].subject == condition.HeaderType())
            return static_cast<int>(i);
    }
    return 0;
}

std::string ConditionRowText(std::size_t row) {
    // at() throws std::out_of_range for a row of 28 or more instead of reading past the table.
    const ContentConditionRow& entry = ConditionRows().at(row);
    std::string text;
    // Walks the caption once, dropping the link marks and putting the default word in place of
    // "%s". Row 0 yields "Where From: message header matches some words"; a caption without "%s",
    // such as "Where Message contains attachment", comes out unchanged.
    for (std::size_t i = 0; i < entry.caption.size();) {
        const std::string_view rest = entry.caption.substr(i);
        if (rest.starts_with("<a>")) {
            i += 3;
        } else if (rest.starts_with("</a>")) {
            i += 4;
        } else if (rest.starts_with("%s")) {
            text += entry.defaultWord;
            i += 2;
        } else {
            text += entry.caption[i++];
        }
    }
    return text;
}

TContentCondition NewCondition(std::size_t row, bool andJoin) {
    const ContentConditionRow& entry = ConditionRows().at(row);
    TContentCondition condition;
    // 8 is the plain code of the first operator in ContentOperators, "Contains List Of Strings",
    // so a new condition opens with that function selected.
    condition.SetContainType(8);
    condition.SetAnd(andJoin);
    condition.SetExpression(entry.expression);
    // A row without a subject leaves the header type as the default-constructed condition holds
    // it.
    if (entry.subject != kNoSubject)
        condition.SetHeaderType(static_cast<uint8_t>(entry.subject));
    if (entry.expression == static_cast<uint8_t>(ContentExpression::Rfc822))
        condition.SetOptions(TContentCondition::BareLfBit | TContentCondition::DotLineBit |
                             TContentCondition::EofBit);
    return condition;
}

const std::array<ContentOperator, 7>& ContentOperators() {
    static const std::array<ContentOperator, 7> operators = {{
        {"Contains List Of Strings (Separate with semi-colon)", 8, 9},
        {"Contains String", 4, 5},
        {"RegEx (Regular Expression)", 10, 11},
        {"Starts With String", 2, 6},
        {"Ends With String", 3, 7},
        {"Is String", 0, 1},
        {"Contains List Of Strings From File", 12, 13},
    }};
    return operators;
}

// Each code from 0 to 13 appears once in the table, so the first hit is the only one. Code 5 gives
// position 1 (Contains String), negated; code 12 gives position 6, plain; code 14 gives nothing.
std::optional<OperatorChoice> OperatorOf(uint8_t code) {
    const auto& operators = ContentOperators();
    for (std::size_t i = 0; i < operators.size(); ++i) {
        if (operators[i].plainCode == code)
            return OperatorChoice{static_cast<int>(i), false};
        if (operators[i].negatedCode == code)
            return OperatorChoice{static_cast<int>(i), true};
    }
    return std::nullopt;
}

} // namespace kestrova::policy
