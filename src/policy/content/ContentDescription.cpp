/*
 * Builds the readable description of a content filter from its record, its action block and its
 * conditions. Describe turns each condition into a line template taken from the condition row
 * table. It adds brackets, negation and an and/or link, then fills in a value taken from the
 * condition. Next it walks the action rows, keeps those that ActionSelected reports, and renders
 * them the same way. Render cuts the link marks out of a template into spans, and PlainLine draws
 * those spans back as brackets.
 */
#include "policy/content/ContentDescription.h"

#include <string>

namespace kestrova::policy {

namespace {

// True for empty text and for spaces only; such a value is then replaced by the row's default
// word.
bool Blank(std::string_view text) {
    return text.find_first_not_of(' ') == std::string_view::npos;
}

// Turns a line template into its text and link spans. The value is put in
// place of "%s" here, after the marks of the template are located, so a
// value that itself holds "<a>" or "%s" is shown as it is and never moves a
// link.
ContentLine Render(std::string_view pattern, std::string_view value) {
    ContentLine line;
    std::size_t open = std::string::npos;
    bool substituted = false;
    for (std::size_t i = 0; i < pattern.size();) {
        const std::string_view rest = pattern.substr(i);
        if (rest.starts_with("<a>")) {
            open = line.text.size();
            i += 3;
        } else if (rest.starts_with("</a>")) {
            // Only a link that was opened and is among the first two is kept. An unmatched </a> is
            // dropped, and so is a third link, whose text stays plain.
            if (open != std::string::npos && line.links.size() < 2)
                line.links.push_back({open, line.text.size() - open});
            open = std::string::npos;
            i += 4;
        } else if (!substituted && rest.starts_with("%s")) {
            line.text += value;
            substituted = true;
            i += 2;
        } else {
            line.text += pattern[i++];
        }
    }
    return line;
}

// Renders with no value only to drop the link marks, so the words of the template remain without
// links.
std::string StripMarks(std::string_view text) {
    return Render(text, {}).text;
}

std::string ConditionValue(const TContentCondition& condition) {
    switch (static_cast<ContentExpression>(condition.Expression())) {
    case ContentExpression::String:
    case ContentExpression::Execution:
        return condition.Contain();
    case ContentExpression::Size:
        // The stored integer is read as unsigned and cut to whole kilobytes: 5120 gives "5 kB",
        // and 1500 gives "1 kB".
        return std::to_string(static_cast<uint32_t>(condition.MessageSize()) / 1024u) + " kB";
    case ContentExpression::Rbl:
        return condition.DummyString();
    case ContentExpression::LocalRemote:
        return "local/remote";
    case ContentExpression::Rfc822:
        return "RFC822";
    // All-messages, and any code not listed, give no value, so the row's default word is shown
    // instead.
    case ContentExpression::AllMessages:
        break;
    }
    return {};
}

std::string ActionValue(const TContentFilterRecord& record, const TContentActionData& actions,
                        int row) {
    switch (row) {
    case ActionRejectAcceptDelete:
        // Reject wins over Accept, and Delete is shown when neither is set.
        return record.Reject() ? "Reject" : record.Accept() ? "Accept" : "Delete";
    case ActionForward:
        // The ";" placeholder counts as no address, so the default word is shown in its place.
        return record.Forward() == ";" ? std::string() : record.Forward();
    case ActionCopy:
        return actions.CopyTo();
    case ActionRespond:
    case ActionSend:
        return "message";
    case ActionExecute:
        return record.ExecuteProgram();
    case ActionEditHeader:
        return "header";
    case ActionHeaderFooter:
        return "header/footer";
    case ActionExtract:
        return actions.ExtractTo();
    case ActionAppend:
        return actions.AppendText();
    case ActionSmtpResponse:
        return record.SmtpResponse();
    default:
        return {};
    }
}

} // namespace

bool ActionSelected(const TContentFilterRecord& record, const TContentActionData& actions,
                    int row) {
    // Rows kept in the action block count only while the record's HasActionData flag is set,
    // whatever the block itself holds.
    const bool data = record.HasActionData();
    switch (row) {
    case ActionRejectAcceptDelete:
        return record.Reject() || record.Accept() || record.DeleteMessage();
    case ActionStop:
        // Stop is selected when Continue is clear.
        return !record.Continue();
    case ActionForward:
        return !record.Forward().empty();
    case ActionCopy:
        return data && actions.Copy();
    case ActionRespond:
        return data && actions.Respond();
    case ActionSend:
        return data && actions.Send();
    case ActionExecute:
        return record.Execute();
    case ActionEditHeader:
        return data && actions.Header();
    case ActionHeaderFooter:
        return data && actions.HeaderFooter();
    case ActionStripAll:
        return record.StripAll();
    case ActionExtract:
        return data && actions.Extract();
    case ActionAppend:
        return data && actions.Append();
    case ActionSmtpResponse:
        return record.SmtpResponseAction();
    case ActionFixRfc822:
        return record.FixRfc822();
    case ActionSpamGenuine:
        return record.MarkSpam() || record.MarkGenuine();
    default:
        return false;
    }
}

std::string ShortenValue(std::string_view value) {
    constexpr std::size_t kShown = 32;
    if (value.size() <= kShown)
        return std::string(value);
    std::size_t kept = kShown;
    // Extends the cut while the last kept byte has its high bit set. With byte 31 at 0xE9 and byte
    // 32 an 'a', kept becomes 33, and those 33 bytes plus " ..." are returned.
    while (kept < value.size() && (static_cast<unsigned char>(value[kept - 1]) & 0x80) != 0)
        ++kept;
    return std::string(value.substr(0, kept)) + " ...";
}

ContentDescription Describe(const TContentFilterRecord& record, const TContentActionData& actions,
                            const std::vector<TContentCondition>& conditions, bool conditionsOnly) {
    ContentDescription description;
    // -1 marks an action row with no line. In conditions-only mode every row keeps it.
    description.actionLine.fill(-1);
    const auto& rows = ConditionRows();
    for (std::size_t i = 0; i < conditions.size(); ++i) {
        const TContentCondition& condition = conditions[i];
        const int row = ConditionRowOf(condition);
        description.conditionRows.push_back(row);
        description.conditionTicked[static_cast<std::size_t>(row)] = true;
        std::string pattern(rows[static_cast<std::size_t>(row)].caption);
        if (condition.LogicalNot())
            pattern = "! " + pattern;
        // The brackets wrap the negation too: one left bracket, LogicalNot set and caption C give
        // "(! C", and the right brackets then follow.
        pattern = std::string(condition.BracketsLeft(), '(') + pattern;
        pattern += std::string(condition.BracketsRight(), ')');
        // The first condition has no join; each later one begins with an indented and/or link.
        if (i > 0)
            pattern = (condition.And() ? "    <a>and</a> " : "    <a>or</a> ") + pattern;
        std::string value = ConditionValue(condition);
        if (Blank(value))
            value = rows[static_cast<std::size_t>(row)].defaultWord;
        description.lines.push_back(Render(pattern, ShortenValue(value)));
    }
    if (conditionsOnly)
        return description;
    const auto& actionRows = ActionRows();
    bool first = true;
    for (int row = 0; row < static_cast<int>(kActionRowCount); ++row) {
        if (!ActionSelected(record, actions, row))
            continue;
        const ContentActionRow& entry = actionRows[static_cast<std::size_t>(row)];
        std::string pattern(entry.caption);
        // Action lines are joined by a plain "and". StripMarks removes its link marks, so unlike
        // the condition joins it is no link.
        if (!first)
            pattern = StripMarks("    <a>and</a> ") + pattern;
        first = false;
        std::string value = ActionValue(record, actions, row);
        if (Blank(value))
            value = entry.defaultWord;
        description.actionTicked[static_cast<std::size_t>(row)] = true;
        // Records the index this line is about to take, so the line of an action row can be looked
        // up.
        description.actionLine[static_cast<std::size_t>(row)] =
            static_cast<int>(description.lines.size());
        description.lines.push_back(Render(pattern, ShortenValue(value)));
    }
    return description;
}

// Copies the text between links and wraps each link in brackets, relying on links being in text
// order and not overlapping, as Render makes them. The text "or size" with link {0,2} gives "[or]
// size".
std::string PlainLine(const ContentLine& line) {
    std::string text;
    std::size_t at = 0;
    for (const ContentLink& link : line.links) {
        text += line.text.substr(at, link.start - at);
        text += "[" + line.text.substr(link.start, link.length) + "]";
        at = link.start + link.length;
    }
    text += line.text.substr(at);
    return text;
}

} // namespace kestrova::policy
