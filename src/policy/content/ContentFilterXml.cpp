/*
 * Exports content filters to an XML document and imports them back. CollectFilters gathers the
 * chosen list entries together with the conditions, action data and header edits from their own
 * files. WriteFilterDocument turns them into a CONTENTFILTER document of FILTER elements, and
 * ReadFilterDocument turns such a document back into ExchangedFilter values. ImportFilters then
 * gives each filter new files in this installation and appends all records to the list in one
 * write. Writing leaves out false flags and zero numbers, and reading takes a missing element as
 * false, zero or empty, so the two agree on defaults.
 */
#include "policy/content/ContentFilterXml.h"

#include "support/Xml.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

namespace kestrova::policy {

namespace {

constexpr std::string_view kCrLf = "\r\n";

// --- writing -----------------------------------------------------------------

std::string Flag(std::string_view name, bool set) {
    return set ? XmlElementLine(name, "True", false, false) : std::string();
}

// Zero is left out for the same reason: ReadNumber reads a missing element as 0.
std::string Number(std::string_view name, int64_t value) {
    return value != 0 ? XmlElementLine(name, std::to_string(value), false, false) : std::string();
}

// Texts are always written, even when empty. They are the only values passed to XmlElementLine
// with true as the third argument, and ReadText is the only reader that asks Find to unescape.
std::string Text(std::string_view name, std::string_view value) {
    return XmlElementLine(name, value, true, false);
}

// The children start on a new line after the opening tag.
std::string Group(std::string_view name, const std::string& children) {
    return XmlElementLine(name, std::string(kCrLf) + children, false, false);
}

// The option bits go out under the name CASE, and ReadCondition reads them back from that same
// name.
std::string ConditionElement(const TContentCondition& c) {
    std::string children;
    children += Flag("AND", c.And());
    children += Number("EXPRESSION", c.Expression());
    children += Number("HEADERTYPE", c.HeaderType());
    children += Number("CONTAINTYPE", c.ContainType());
    children += Text("CONTAIN", c.Contain());
    children += Number("CASE", c.Options());
    children += Flag("MESSAGESIZESMALLER", c.MessageSizeSmaller());
    children += Number("MESSAGESIZE", c.MessageSize());
    children += Text("DUMMYSTRING", c.DummyString());
    children += Number("BRACKETSLEFT", c.BracketsLeft());
    children += Number("BRACKETSRIGHT", c.BracketsRight());
    children += Flag("LOGICALNOT", c.LogicalNot());
    return Group("CONDITION", children);
}

std::string FilterElement(const ExchangedFilter& filter) {
    const TContentFilterRecord& r = filter.record;
    std::string children;
    children += Text("TITLE", r.Title());
    children += Flag("ACTIVE", r.Active());
    for (const TContentCondition& condition : filter.conditions)
        children += ConditionElement(condition);
    children += Flag("REJECT", r.Reject());
    children += Flag("DELETE", r.DeleteMessage());
    children += Flag("ACCEPT", r.Accept());
    children += Flag("STRIPALL", r.StripAll());
    children += Flag("MARKSPAM", r.MarkSpam());
    children += Flag("MARKGENUINE", r.MarkGenuine());
    children += Flag("STOP", r.Continue());
    children += Text("FORWARD", r.Forward());
    children += Flag("EXECUTE", r.Execute());
    children += Flag("FIXRFC822", r.FixRfc822());
    children += Text("EXECUTEFILTER", r.ExecuteProgram());
    children += Number("EXTERNALFILTERTYPE", r.ExternalFilterType());
    children += Flag("EXTERNALCONDITION", r.ExternalCondition());
    // The response text is written only while the action is on; when reading, ReadFilter turns the
    // action on exactly when this text is non-empty.
    if (r.SmtpResponseAction())
        children += Text("SMTPRESPONSE", r.SmtpResponse());
    // Action groups are written only for filters whose action data was read. Each group appears
    // only when its action is on, and when reading, the group's presence alone turns the action
    // back on.
    if (filter.hasActions) {
        const TContentActionData& a = filter.actions;
        if (a.Send())
            children += Group("SENDMESSAGE", Text("FROM", a.SendFrom()) + Text("TO", a.SendTo()) +
                                                 Text("SUBJECT", a.SendSubject()) +
                                                 Flag("TYPE", a.SendFromFile()) +
                                                 Text("MSG", a.SendText()));
        if (a.Respond())
            children += Group("RESPOND",
                              Text("FROM", a.RespondFrom()) + Text("SUBJECT", a.RespondSubject()) +
                                  Flag("TYPE", a.RespondFromFile()) + Text("MSG", a.RespondText()));
        // The header edits go into VALUE with false as the third argument, unlike Text, and are
        // read back without unescaping. WriteFilterDocument refuses text holding a closing tag
        // that would end VALUE or HEADER early. Empty header edits are left out, so reading them
        // back leaves the header action off.
        if (a.Header() && !filter.headerText.empty())
            children += Group("HEADER", XmlElementLine("VALUE", filter.headerText, false, false));
        if (a.HeaderFooter())
            children += Group("HEADERFOOTER", Text("HEADERFILE", a.HeaderFooterHeader()) +
                                                  Text("FOOTERFILE", a.HeaderFooterFooter()));
        if (a.Copy())
            children += Group("COPYMESSAGE", Text("COPYMESSAGETO", a.CopyTo()));
        if (a.Append())
            children += Group("APPEND", Text("APPENDTEXT", a.AppendText()) +
                                            Text("APPENDFILE", a.AppendFile()));
        if (a.Extract())
            children += Group("EXTRACT", Text("EXTRACTTO", a.ExtractTo()) +
                                             Flag("EXTRACTPACKAGE", a.ExtractPackages()));
    }
    return Group("FILTER", children);
}

// --- reading -----------------------------------------------------------------

// The content of the first element `name` in `parent`, or nothing.
std::optional<std::string> Find(std::string_view parent, std::string_view name, bool unescape) {
    // A fresh TXMLType is used for each lookup, so no search state carries from one call to the
    // next.
    TXMLType document;
    XmlSetText(document, parent, name);
    std::string out;
    if (!XmlFindElement(document, name, out, unescape, false))
        return std::nullopt;
    return out;
}

// Every element `name` of `parent` in document order.
std::vector<std::string> FindAll(std::string_view parent, std::string_view name) {
    std::vector<std::string> found;
    TXMLType document;
    XmlSetText(document, parent, name);
    std::string out;
    // The first match comes from XmlFindElement and each further one from XmlFindNext on the same
    // document, until a call reports no more.
    bool more = XmlFindElement(document, name, out, false, false);
    while (more) {
        found.push_back(out);
        more = XmlFindNext(document, out, false, false);
    }
    return found;
}

bool ReadFlag(std::string_view parent, std::string_view name) {
    const auto text = Find(parent, name, false);
    // Only a four-character text equal to "true" in any letter case counts. "True" and "TRUE" are
    // set; " true", "1" and "yes" are not.
    if (!text || text->size() != 4)
        return false;
    std::string lower = *text;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower == "true";
}

// A decimal integer (leading spaces and a sign allowed); anything else is 0.
// The caller cuts it to the field's width.
uint32_t ReadNumber(std::string_view parent, std::string_view name) {
    const auto text = Find(parent, name, false);
    if (!text)
        return 0;
    std::size_t i = text->find_first_not_of(" \t\r\n");
    if (i == std::string::npos)
        return 0;
    bool negative = false;
    if ((*text)[i] == '-' || (*text)[i] == '+')
        negative = (*text)[i++] == '-';
    uint32_t value = 0;
    bool digits = false;
    // Accumulates in unsigned 32-bit arithmetic, which wraps modulo 2^32, and applies the sign the
    // same way. So "-1" yields 4294967295, which the caller's cast to uint8_t makes 255. "12ab"
    // yields 12, because reading stops at the first non-digit.
    for (; i < text->size() && std::isdigit(static_cast<unsigned char>((*text)[i])); ++i) {
        value = value * 10u + static_cast<uint32_t>((*text)[i] - '0');
        digits = true;
    }
    if (!digits)
        return 0;
    return negative ? 0u - value : value;
}

// A missing element reads as an empty string; text that is found is unescaped.
std::string ReadText(std::string_view parent, std::string_view name) {
    return Find(parent, name, true).value_or(std::string());
}

// Each field is looked up only in this condition's text. The casts keep the low bits of each
// number, so an EXPRESSION of 257 is stored as 1.
TContentCondition ReadCondition(std::string_view c) {
    TContentCondition condition;
    condition.SetAnd(ReadFlag(c, "AND"));
    condition.SetExpression(static_cast<uint8_t>(ReadNumber(c, "EXPRESSION")));
    condition.SetHeaderType(static_cast<uint8_t>(ReadNumber(c, "HEADERTYPE")));
    condition.SetContainType(static_cast<uint8_t>(ReadNumber(c, "CONTAINTYPE")));
    condition.SetContain(ReadText(c, "CONTAIN"));
    condition.SetOptions(static_cast<uint8_t>(ReadNumber(c, "CASE")));
    condition.SetMessageSizeSmaller(ReadFlag(c, "MESSAGESIZESMALLER"));
    condition.SetMessageSize(static_cast<int32_t>(ReadNumber(c, "MESSAGESIZE")));
    condition.SetDummyString(ReadText(c, "DUMMYSTRING"));
    condition.SetBracketsLeft(static_cast<uint16_t>(ReadNumber(c, "BRACKETSLEFT")));
    condition.SetBracketsRight(static_cast<uint16_t>(ReadNumber(c, "BRACKETSRIGHT")));
    condition.SetLogicalNot(ReadFlag(c, "LOGICALNOT"));
    return condition;
}

// Removes every element `name` from the text, so that what it holds cannot be
// taken for an element of its parent.
std::string Without(std::string_view parent, std::string_view name) {
    std::string rest(parent);
    TXMLType document;
    XmlSetText(document, rest, name);
    std::string whole;
    std::string result;
    std::size_t copied = 0;
    // Each match is taken to end at document.position and to be as long as `whole`. The text
    // before each match is copied and the match itself dropped; after the last match the rest of
    // the text is appended.
    bool more = XmlFindElement(document, name, whole, false, true);
    while (more) {
        const std::size_t end = document.position;
        const std::size_t start = end - whole.size();
        result += rest.substr(copied, start - copied);
        copied = end;
        more = XmlFindNext(document, whole, true, false);
    }
    result += rest.substr(copied);
    return result;
}

ExchangedFilter ReadFilter(std::string_view filter) {
    ExchangedFilter read;
    // The header edits are carried as they are, unescaped: they are looked
    // up first and taken out of the text in which the other elements are
    // searched, so a header line can never stand in for one of them.
    const std::optional<std::string> header = Find(filter, "HEADER", false);
    // Conditions are found in `body`. `plain` also lacks the conditions, so no child of a
    // CONDITION can be taken for a field of the filter itself.
    const std::string body = Without(filter, "HEADER");
    const std::string plain = Without(body, "CONDITION");
    TContentFilterRecord& r = read.record;
    r.SetTitle(ReadText(plain, "TITLE"));
    r.SetActive(ReadFlag(plain, "ACTIVE"));
    for (const std::string& condition : FindAll(body, "CONDITION"))
        read.conditions.push_back(ReadCondition(condition));
    r.SetReject(ReadFlag(plain, "REJECT"));
    r.SetDeleteMessage(ReadFlag(plain, "DELETE"));
    r.SetAccept(ReadFlag(plain, "ACCEPT"));
    r.SetStripAll(ReadFlag(plain, "STRIPALL"));
    r.SetMarkSpam(ReadFlag(plain, "MARKSPAM"));
    r.SetMarkGenuine(ReadFlag(plain, "MARKGENUINE"));
    r.SetContinue(ReadFlag(plain, "STOP"));
    r.SetForward(ReadText(plain, "FORWARD"));
    r.SetExecute(ReadFlag(plain, "EXECUTE"));
    r.SetFixRfc822(ReadFlag(plain, "FIXRFC822"));
    r.SetExecuteProgram(ReadText(plain, "EXECUTEFILTER"));
    r.SetExternalFilterType(static_cast<uint8_t>(ReadNumber(plain, "EXTERNALFILTERTYPE")));
    r.SetExternalCondition(ReadFlag(plain, "EXTERNALCONDITION"));
    const std::string response = ReadText(plain, "SMTPRESPONSE");
    r.SetSmtpResponse(response);
    r.SetSmtpResponseAction(!response.empty());

    TContentActionData& a = read.actions;
    // Each action group is looked up in `plain` and its fields only inside the group, so the FROM
    // of SENDMESSAGE and the FROM of RESPOND do not mix.
    if (const auto g = Find(plain, "SENDMESSAGE", false)) {
        a.SetSend(true);
        a.SetSendFrom(ReadText(*g, "FROM"));
        a.SetSendTo(ReadText(*g, "TO"));
        a.SetSendSubject(ReadText(*g, "SUBJECT"));
        a.SetSendFromFile(ReadFlag(*g, "TYPE"));
        a.SetSendText(ReadText(*g, "MSG"));
    }
    if (const auto g = Find(plain, "RESPOND", false)) {
        a.SetRespond(true);
        a.SetRespondFrom(ReadText(*g, "FROM"));
        a.SetRespondSubject(ReadText(*g, "SUBJECT"));
        a.SetRespondFromFile(ReadFlag(*g, "TYPE"));
        a.SetRespondText(ReadText(*g, "MSG"));
    }
    if (const auto g = Find(plain, "HEADERFOOTER", false)) {
        a.SetHeaderFooter(true);
        a.SetHeaderFooterHeader(ReadText(*g, "HEADERFILE"));
        a.SetHeaderFooterFooter(ReadText(*g, "FOOTERFILE"));
    }
    if (const auto g = Find(plain, "APPEND", false)) {
        a.SetAppend(true);
        a.SetAppendText(ReadText(*g, "APPENDTEXT"));
        a.SetAppendFile(ReadText(*g, "APPENDFILE"));
    }
    if (const auto g = Find(plain, "EXTRACT", false)) {
        a.SetExtract(true);
        a.SetExtractTo(ReadText(*g, "EXTRACTTO"));
        a.SetExtractPackages(ReadFlag(*g, "EXTRACTPACKAGE"));
    }
    if (const auto g = Find(plain, "COPYMESSAGE", false)) {
        a.SetCopy(true);
        a.SetCopyTo(ReadText(*g, "COPYMESSAGETO"));
    }
    // The header text comes from the HEADER found in the whole filter text before it was removed.
    // A HEADER without VALUE still turns the header action on, with empty text.
    if (header) {
        a.SetHeader(true);
        read.headerText = Find(*header, "VALUE", false).value_or(std::string());
    }
    // hasActions, and with it the record's HasActionData, is true only when some action group was
    // found; otherwise the filter is imported without an action data file.
    read.hasActions = a.Send() || a.Respond() || a.HeaderFooter() || a.Append() || a.Extract() ||
                      a.Copy() || a.Header();
    r.SetHasActionData(read.hasActions);
    return read;
}

} // namespace

StoreResult<std::string> WriteFilterDocument(const std::vector<ExchangedFilter>& filters) {
    std::string document = "<?xml version=\"1.0\"?>\r\n\r\n<CONTENTFILTER>\r\n\r\n";
    for (const ExchangedFilter& filter : filters) {
        // The check runs before the filter is appended, so a refusal returns no document at all.
        // Only filters for which FilterElement may write a HEADER are checked.
        if (filter.hasActions && filter.actions.Header() &&
            (filter.headerText.find("</VALUE>") != std::string::npos ||
             filter.headerText.find("</HEADER>") != std::string::npos))
            return Status::Failure("the header edits of the filter \"" + filter.record.Title() +
                                   "\" hold \"</VALUE>\" or \"</HEADER>\", which the document "
                                   "cannot carry; nothing was exported");
        document += FilterElement(filter);
        document += kCrLf;
    }
    document += "</CONTENTFILTER>\r\n\r\n";
    return document;
}

std::vector<ExchangedFilter> ReadFilterDocument(std::string_view document) {
    std::vector<ExchangedFilter> filters;
    // Filters come in document order. Missing or malformed parts turn into default values; this
    // function has no failure result.
    for (const std::string& filter : FindAll(document, "FILTER"))
        filters.push_back(ReadFilter(filter));
    return filters;
}

StoreResult<std::vector<ExchangedFilter>> CollectFilters(ContentFilterStore& store,
                                                         const std::vector<int32_t>& positions) {
    auto list = store.LoadList();
    if (!list)
        return list.status();
    std::vector<ExchangedFilter> filters;
    for (const int32_t position : positions) {
        // Positions are zero-based, but the message counts from one: position 4 in a four-entry
        // list is reported as content filter 5. A position given twice is collected twice.
        if (position < 0 || static_cast<std::size_t>(position) >= list->size())
            return Status::Failure("there is no content filter " + std::to_string(position + 1));
        ExchangedFilter filter;
        filter.record = (*list)[static_cast<std::size_t>(position)];
        const TContentFilterRecord& r = filter.record;
        // An entry without a conditions file is exported with no conditions.
        if (!r.ConditionsFile().empty()) {
            auto conditions = store.ReadConditions(r.ConditionsFile());
            if (!conditions)
                return Status::Failure("content filter \"" + r.Title() +
                                       "\": " + conditions.message());
            filter.conditions = std::move(*conditions);
        }
        if (r.HasActionData() && !r.ActionDataFile().empty()) {
            // An action data file that cannot be read is passed over and the filter goes out
            // without actions. Unreadable conditions or header edits, by contrast, stop the whole
            // collection.
            if (auto block = store.ReadActionData(r.ActionDataFile())) {
                filter.hasActions = true;
                filter.actions = *block;
                if (block->Header() && !block->HeaderFile().empty()) {
                    auto text = store.ReadHeaderActions(block->HeaderFile());
                    if (!text)
                        return Status::Failure("content filter \"" + r.Title() +
                                               "\": " + text.message());
                    filter.headerText = std::move(*text);
                }
            }
        }
        filters.push_back(std::move(filter));
    }
    return filters;
}

Status ImportFilters(ContentFilterStore& store, const std::vector<ExchangedFilter>& filters) {
    std::vector<std::string> made;
    // Deletes every file generated so far, ignores failures to delete, and passes the original
    // failure on. GenerateName creates each file at once, so even a name that was never written to
    // must be removed.
    const auto undo = [&](Status failure) {
        for (const std::string& name : made)
            (void)store.DeleteOwnFile(name);
        return failure;
    };
    const auto generate = [&](std::string_view suffix) -> StoreResult<std::string> {
        auto name = store.GenerateName(suffix);
        if (name)
            made.push_back(*name);
        return name;
    };
    std::vector<TContentFilterRecord> records;
    for (const ExchangedFilter& filter : filters) {
        TContentFilterRecord record = filter.record;
        // The names of the source installation's files mean nothing here.
        record.SetConditionsFile({});
        record.SetActionDataFile({});
        record.SetHasActionData(false);
        // Every imported filter gets a conditions file, even one with no conditions.
        auto conditions = generate(ConditionsSuffix);
        if (!conditions)
            return undo(conditions.status());
        record.SetConditionsFile(*conditions);
        if (Status written = store.WriteConditions(*conditions, filter.conditions); !written)
            return undo(written);
        if (filter.hasActions) {
            TContentActionData actions = filter.actions;
            // Cleared first so a header file name from the source installation never survives,
            // even when the header action is off.
            actions.SetHeaderFile({});
            if (actions.Header()) {
                // The header file is made before the action data file because the action data
                // stores the header file's name.
                auto header = generate(HeaderActionSuffix);
                if (!header)
                    return undo(header.status());
                actions.SetHeaderFile(*header);
                if (Status written = store.WriteHeaderActions(*header, filter.headerText); !written)
                    return undo(written);
            }
            auto block = generate(ActionDataSuffix);
            if (!block)
                return undo(block.status());
            if (Status written = store.WriteActionData(*block, actions); !written)
                return undo(written);
            record.SetActionDataFile(*block);
            record.SetHasActionData(true);
        }
        records.push_back(record);
    }
    // The records reach the list in one write or not at all. If the write fails, every file made
    // for them is deleted through undo.
    if (Status appended = store.AppendAll(records); !appended)
        return undo(appended);
    return Status::Ok();
}

} // namespace kestrova::policy
