/*
 * Runs a test message through the stored content filter list and reports what each filter would
 * do. Run loads the list in order and reads each active filter's conditions and action data. It
 * judges every condition with Evaluate, which passes string tests on to MatchString. Combine then
 * joins the per-condition results through the filter's brackets and and/or links into one
 * three-valued result. Evaluation stops at the first filter that surely matches and does not
 * continue. BenchReport turns the collected outcome into text.
 */
#include "policy/content/ContentTestBench.h"

#include "policy/content/ContentDescription.h"
#include "policy/content/ContentFilterTables.h"
#include "policy/content/MimeText.h"
#include "store/files/ConfigFileAccess.h"
#include "support/BoundedRegex.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <memory>
#include <sstream>

namespace kestrova::policy {

namespace {

// A pattern may not cost more than this much work per subject (a filter may
// come from anywhere; a pattern such as "(a+)+$" would otherwise run for
// ages), nor more than a second over the texts one condition tests.
constexpr RegexLimits kRegexLimits{1'000'000, 10'000, 4 * 1024};
// A single RegexBudget of this size is made in each MatchString call before its subject loop, so
// all subjects of one condition draw on it together.
constexpr std::chrono::milliseconds kRegexBudget{1000};

// Trims spaces and tabs from the front of each item and CR, space and tab from its end, then drops
// items left empty. For example, "a; b;" with ';' gives {"a", "b"}: the empty piece after the last
// separator is looked at but dropped. Empty text gives no items.
std::vector<std::string> SplitList(std::string_view text, char separator) {
    std::vector<std::string> items;
    std::size_t at = 0;
    while (at <= text.size()) {
        std::size_t end = text.find(separator, at);
        if (end == std::string_view::npos)
            end = text.size();
        std::string item(text.substr(at, end - at));
        while (!item.empty() && (item.back() == '\r' || item.back() == ' ' || item.back() == '\t'))
            item.pop_back();
        const std::size_t start = item.find_first_not_of(" \t");
        if (start != std::string::npos)
            items.push_back(item.substr(start));
        at = end + 1;
    }
    return items;
}

// The last '@' is used, so the domain itself never contains '@'. An address without '@' gives an
// empty domain.
std::string DomainOf(std::string_view address) {
    const std::size_t at = address.rfind('@');
    return at == std::string_view::npos ? std::string() : std::string(address.substr(at + 1));
}

// Unknown stays Unknown; only the two known values swap.
Truth Not(Truth t) {
    return t == Truth::Unknown ? t : (t == Truth::True ? Truth::False : Truth::True);
}
// Three-valued logic: a False on either side decides And, and a True decides Or; otherwise Unknown
// spreads. For example, And(True, Unknown) is Unknown, while And(False, Unknown) is False.
Truth And(Truth a, Truth b) {
    if (a == Truth::False || b == Truth::False)
        return Truth::False;
    return a == Truth::True && b == Truth::True ? Truth::True : Truth::Unknown;
}
Truth Or(Truth a, Truth b) {
    if (a == Truth::True || b == Truth::True)
        return Truth::True;
    return a == Truth::False && b == Truth::False ? Truth::False : Truth::Unknown;
}

// Token stream of the rule: '(' ')' '&' '|' and condition indexes.
struct Token {
    // For 'c', index is the position of the condition, used to look up its entry in the result
    // values.
    char kind; // '(', ')', '&', '|', 'c'
    std::size_t index = 0;
};

// Recursive descent in which '&' binds tighter than '|'. For example, c0 | c1 & c2 is judged as c0
// | (c1 & c2). A missing operand, or a token other than '(' or 'c' where an operand is expected,
// gives Unknown instead of failing.
class Parser {
public:
    Parser(const std::vector<Token>& tokens, const std::vector<Truth>& values)
        : tokens_(tokens), values_(values) {}
    Truth Parse() { return ParseOr(); }

private:
    Truth ParseOr() {
        Truth value = ParseAnd();
        while (pos_ < tokens_.size() && tokens_[pos_].kind == '|') {
            ++pos_;
            value = Or(value, ParseAnd());
        }
        return value;
    }
    Truth ParseAnd() {
        Truth value = ParsePrimary();
        while (pos_ < tokens_.size() && tokens_[pos_].kind == '&') {
            ++pos_;
            value = And(value, ParsePrimary());
        }
        return value;
    }
    Truth ParsePrimary() {
        if (pos_ >= tokens_.size())
            return Truth::Unknown;
        const Token token = tokens_[pos_++];
        if (token.kind == '(') {
            const Truth value = ParseOr();
            if (pos_ < tokens_.size() && tokens_[pos_].kind == ')')
                ++pos_;
            return value;
        }
        // The values must hold one entry per condition index that appears in the tokens; the index
        // is not range-checked.
        return token.kind == 'c' ? values_[token.index] : Truth::Unknown;
    }

    const std::vector<Token>& tokens_;
    const std::vector<Truth>& values_;
    // The one read position shared by every level of the descent, so a nested ParseOr leaves it
    // just after the bracket it consumed.
    std::size_t pos_ = 0;
};

} // namespace

// Unknown, and any value outside the three named ones, prints as "undecided".
std::string_view TruthText(Truth truth) {
    switch (truth) {
    case Truth::True:
        return "true";
    case Truth::False:
        return "false";
    case Truth::Unknown:
        break;
    }
    return "undecided";
}

// The operator placed before condition i comes from condition i's own And flag, so the first
// condition's flag is never used. For example, A with one left bracket, B with And off and one
// right bracket, and C with And on give the tokens ( A | B ) & C.
Truth ContentTestBench::Combine(const std::vector<TContentCondition>& conditions,
                                const std::vector<Truth>& results,
                                std::vector<std::string>& notes) {
    // With no conditions a filter never matches; Run adds its own note for this case.
    if (conditions.empty())
        return Truth::False;
    std::vector<Token> tokens;
    int depth = 0;
    for (std::size_t i = 0; i < conditions.size(); ++i) {
        if (i > 0)
            tokens.push_back({conditions[i].And() ? '&' : '|'});
        for (int b = 0; b < conditions[i].BracketsLeft(); ++b, ++depth)
            tokens.push_back({'('});
        tokens.push_back({'c', i});
        for (int b = 0; b < conditions[i].BracketsRight(); ++b) {
            // An unmatched closing bracket is dropped with a note, so depth never goes below zero.
            if (depth == 0) {
                notes.push_back("a closing bracket after condition " + std::to_string(i + 1) +
                                " has no opening one; it is ignored");
                continue;
            }
            --depth;
            tokens.push_back({')'});
        }
    }
    // Unclosed brackets are closed at the very end. For example, two unclosed "(" before A | B
    // become ( ( A | B ) ).
    if (depth > 0) {
        notes.push_back(std::to_string(depth) +
                        " opening bracket(s) are not closed; they are closed at the end");
        tokens.insert(tokens.end(), static_cast<std::size_t>(depth), Token{')'});
    }
    return Parser(tokens, results).Parse();
}

// The operator code gives the plain code and whether the test is negated. Each subject is
// case-folded unless the case-sensitive option is set, and then tested against each item until the
// first hit. The regular expression is tried on a subject only when no plain item matched it. The
// operator's negation is applied last, separately from the condition's own LogicalNot in Evaluate.
Truth ContentTestBench::MatchString(const TContentCondition& condition,
                                    const std::vector<std::string>& subjects, std::string& detail) {
    const auto choice = OperatorOf(condition.ContainType());
    if (!choice) {
        detail = "unknown operator " + std::to_string(condition.ContainType());
        return Truth::Unknown;
    }
    const bool sensitive = (condition.Options() & TContentCondition::CaseSensitiveBit) != 0;
    const std::string operand = condition.Contain();
    // Without regard to case: the accented letters of Latin-1 too.
    const auto fold = [&](std::string_view text) {
        return sensitive ? std::string(text) : FoldLatin1(text);
    };
    // Plain code 8 takes a ';'-separated list from the operand, and 12 reads one item per line
    // from the file the store resolves the operand to. Code 10 compiles the operand as a regular
    // expression and leaves no items. Any other code tests the operand as a single item.
    const uint8_t plain = ContentOperators()[static_cast<std::size_t>(choice->position)].plainCode;
    std::vector<std::string> items;
    std::optional<BoundedRegex> expression;
    switch (plain) {
    case 8:
        items = SplitList(operand, ';');
        break;
    case 12: {
        const auto path = store_.Resolve(operand);
        // A failed Resolve carries its status into the same result, so the one check below covers
        // both failures.
        const auto bytes =
            path ? store_.Files().ReadWholeFile(*path) : StoreResult<std::string>(path.status());
        if (!bytes) {
            detail = "the list file " + operand + " cannot be read";
            return Truth::Unknown;
        }
        items = SplitList(*bytes, '\n');
        break;
    }
    case 10:
        // Filter files are Latin-1: without regard to case, "Ü" finds "ü".
        expression.emplace(operand, !sensitive, kRegexLimits, RegexText::Latin1);
        if (!expression->Valid()) {
            detail = "the regular expression does not compile here";
            return Truth::Unknown;
        }
        break;
    default:
        items = {operand};
    }
    bool matched = false;
    // One budget for all subjects: time spent on earlier subjects shortens what later ones may
    // use.
    RegexBudget regexBudget(kRegexBudget);
    for (const std::string& subject : subjects) {
        const std::string text = fold(subject);
        for (const std::string& item : items) {
            const std::string want = fold(item);
            switch (plain) {
            // Code 0 tests equality, 2 a prefix, 3 a suffix, and any other code a substring. The
            // empty-item exclusion applies only to the substring test.
            case 0:
                matched = text == want;
                break;
            case 2:
                matched = text.starts_with(want);
                break;
            case 3:
                matched = text.ends_with(want);
                break;
            default:
                matched = !want.empty() && text.find(want) != std::string::npos;
            }
            if (matched) {
                detail = "\"" + subject.substr(0, 60) + "\"";
                break;
            }
        }
        if (!matched && expression) {
            const RegexOutcome found = expression->Match(subject, &regexBudget);
            // Running out of budget on any subject makes the whole condition Unknown, even if a
            // later subject might have matched.
            if (found == RegexOutcome::Undecided) {
                detail = "the regular expression takes too much work to be tried here";
                return Truth::Unknown;
            }
            matched = found == RegexOutcome::Found;
            if (matched)
                detail = "\"" + subject.substr(0, 60) + "\"";
        }
        if (matched)
            break;
    }
    // Empty subjects give False. Under a negated operator this becomes True, while the detail
    // still reads "nothing to test".
    if (!matched)
        detail = subjects.empty() ? "nothing to test" : "no match";
    const Truth result = matched ? Truth::True : Truth::False;
    return choice->negated ? Not(result) : result;
}

// The condition's expression kind selects how it is judged. For string tests, the header type
// selects the subject texts taken from the message or the envelope, and MatchString tests them.
// The condition's LogicalNot is applied to the result at the end.
ConditionVerdict ContentTestBench::Evaluate(const TContentCondition& condition,
                                            const ContentTestMessage& message,
                                            const ContentTestEnvelope& envelope) {
    ConditionVerdict verdict;
    const auto unknown = [&](std::string why) {
        verdict.result = Truth::Unknown;
        verdict.detail = std::move(why);
        return verdict;
    };
    Truth result = Truth::Unknown;
    switch (static_cast<ContentExpression>(condition.Expression())) {
    case ContentExpression::String: {
        std::vector<std::string> subjects;
        // Replaces the subjects with every value of the named header in the message.
        const auto header = [&](std::string_view name) {
            subjects = message.HeaderValues(name);
        };
        switch (condition.HeaderType()) {
        case 0:
            header("From");
            break;
        case 1:
            header("To");
            break;
        case 2:
            header("Subject");
            break;
        case 3:
            header("Cc");
            break;
        case 4:
            header("Bcc");
            break;
        case 5:
            header("Date");
            break;
        case 6:
            subjects = {message.text};
            break;
        case 7:
            header("Reply-To");
            break;
        case 8:
        case 17:
        case 18:
            // Types 8, 17 and 18 all test the attachment names.
            subjects = message.attachmentNames;
            break;
        case 9:
            subjects = envelope.recipients;
            break;
        case 10:
            subjects = {envelope.sender};
            break;
        case 11: {
            // "Name:text": the text is tested against the values of that header.
            const std::string operand = condition.Contain();
            const std::size_t colon = operand.find(':');
            if (colon == std::string::npos)
                return unknown("the custom header condition names no header (\"Name:text\")");
            TContentCondition rest = condition;
            std::string text = operand.substr(colon + 1);
            text.erase(0, text.find_first_not_of(' '));
            rest.SetContain(text);
            std::string detail;
            result = MatchString(rest, message.HeaderValues(operand.substr(0, colon)), detail);
            verdict.detail = detail;
            break;
        }
        case 12:
            // Each header becomes one subject of the form "Name: value".
            for (const auto& [name, value] : message.headers)
                subjects.push_back(name + ": " + value);
            break;
        case 13:
            subjects = {message.raw};
            break;
        case 14:
            result = message.hasAttachment ? Truth::True : Truth::False;
            verdict.detail = message.hasAttachment ? "it has one" : "none";
            break;
        case 15:
            if (envelope.remoteIp.empty())
                return unknown("no remote IP address given (--remote-ip)");
            subjects = {envelope.remoteIp};
            break;
        case 16:
            if (envelope.remoteHost.empty())
                return unknown("no remote host name given (--remote-host)");
            subjects = {envelope.remoteHost};
            break;
        case 22:
            subjects = message.charsets;
            break;
        default:
            return unknown(std::string(NotEvaluatedHere));
        }
        // Types 11 and 14 have already set the result themselves, so they are not matched again
        // here.
        if (condition.HeaderType() != 11 && condition.HeaderType() != 14)
            result = MatchString(condition, subjects, verdict.detail);
        break;
    }
    case ContentExpression::Size: {
        const auto size = static_cast<int64_t>(message.raw.size());
        // The stored size is read as an unsigned 32-bit number, so a stored -1 becomes a limit of
        // 4294967295. Both comparisons are strict, so a message whose size equals the limit never
        // holds.
        const auto limit = static_cast<int64_t>(static_cast<uint32_t>(condition.MessageSize()));
        const bool holds = condition.MessageSizeSmaller() ? size < limit : size > limit;
        result = holds ? Truth::True : Truth::False;
        verdict.detail = std::to_string(size) + " bytes";
        break;
    }
    case ContentExpression::AllMessages:
        result = Truth::True;
        break;
    case ContentExpression::Execution:
    case ContentExpression::Rbl:
        return unknown(std::string(NotEvaluatedHere));
    case ContentExpression::LocalRemote: {
        // For this kind of condition, the MessageSize field carries flag bits rather than a size.
        const int32_t bits = condition.MessageSize();
        const bool recipient = (bits & TContentCondition::RecipientBit) != 0;
        const bool remote = (bits & TContentCondition::RemoteBit) != 0;
        const bool accountTest = (bits & TContentCondition::AccountTestBit) != 0;
        const bool exists = (bits & TContentCondition::AccountExistsBit) != 0;
        const std::vector<std::string> addresses =
            recipient ? envelope.recipients : std::vector<std::string>{envelope.sender};
        result = Truth::False;
        verdict.detail = "no address";
        for (const std::string& address : addresses) {
            if (address.empty())
                continue;
            // Without an isLocalDomain callback, every address counts as remote.
            const bool local =
                directory_.isLocalDomain && directory_.isLocalDomain(DomainOf(address));
            // The address is True when its side is the one asked for: local when the remote bit is
            // clear, remote when it is set.
            Truth one = local != remote ? Truth::True : Truth::False;
            verdict.detail = address + (local ? " is local" : " is remote");
            // The account check applies only when local addresses are wanted and this one is
            // local. Its outcome then replaces the locality result.
            if (one == Truth::True && !remote && accountTest) {
                const auto found =
                    directory_.accountExists ? directory_.accountExists(address) : std::nullopt;
                if (!found) {
                    one = Truth::Unknown;
                    verdict.detail += ", its account could not be looked up";
                } else {
                    one = *found == exists ? Truth::True : Truth::False;
                    verdict.detail += *found ? ", its account exists" : ", it has no account";
                }
            }
            // The result starts at False, so an empty or all-blank address list gives False with
            // "no address". The loop stops at the first True, and the detail describes the last
            // address looked at.
            result = Or(result, one);
            if (result == Truth::True)
                break;
        }
        break;
    }
    case ContentExpression::Rfc822: {
        const std::string& raw = message.raw;
        std::vector<std::string> found;
        // Each check runs only when its option bit is set, and any finding makes the result True.
        // A bare LF is an LF at the start of the text or one not preceded by CR.
        if ((condition.Options() & TContentCondition::BareLfBit) != 0) {
            for (std::size_t i = 0; i < raw.size(); ++i)
                if (raw[i] == '\n' && (i == 0 || raw[i - 1] != '\r')) {
                    found.push_back("bare LF");
                    break;
                }
        }
        if ((condition.Options() & TContentCondition::DotLineBit) != 0 &&
            raw.find("\r\n.\r\n") != std::string::npos)
            found.push_back("CRLF.CRLF inside");
        if ((condition.Options() & TContentCondition::EofBit) != 0 &&
            raw.find('\x1A') != std::string::npos)
            found.push_back("EOF character inside");
        result = found.empty() ? Truth::False : Truth::True;
        for (const std::string& what : found)
            verdict.detail += (verdict.detail.empty() ? "" : ", ") + what;
        if (found.empty())
            verdict.detail = "none found";
        break;
    }
    default:
        return unknown(std::string(NotEvaluatedHere));
    }
    // The early returns through unknown skip this step, which would leave Unknown unchanged
    // anyway.
    verdict.result = condition.LogicalNot() ? Not(result) : result;
    return verdict;
}

// The envelope is taken by value and filled in from the message when parts of it are not given.
// The sender becomes the first From address, and the recipients become the To addresses followed
// by the Cc addresses.
StoreResult<BenchOutcome> ContentTestBench::Run(const ContentTestMessage& message,
                                                ContentTestEnvelope envelope) {
    if (envelope.sender.empty()) {
        const auto from = message.Addresses("From");
        if (!from.empty())
            envelope.sender = from.front();
    }
    if (envelope.recipients.empty()) {
        for (const char* name : {"To", "Cc"})
            for (const std::string& address : message.Addresses(name))
                envelope.recipients.push_back(address);
    }
    auto list = store_.LoadList();
    if (!list)
        return list.status();
    BenchOutcome outcome;
    outcome.envelope = envelope;
    // Filters are judged in list order. Inactive filters are recorded without being judged, so the
    // report can show them as skipped.
    for (std::size_t position = 0; position < list->size(); ++position) {
        TContentFilterRecord record = (*list)[position];
        FilterVerdict filter;
        filter.position = static_cast<int32_t>(position);
        filter.title = record.Title();
        filter.active = record.Active();
        if (!filter.active) {
            outcome.filters.push_back(std::move(filter));
            continue;
        }
        std::vector<TContentCondition> conditions;
        if (!record.ConditionsFile().empty()) {
            auto read = store_.ReadConditions(record.ConditionsFile());
            // A read failure becomes a note, and the filter goes on with no conditions, which
            // makes Combine return False.
            if (read)
                conditions = std::move(*read);
            else
                filter.notes.push_back("its conditions cannot be read: " + read.message());
        }
        TContentActionData actions;
        if (record.HasActionData() && !record.ActionDataFile().empty()) {
            if (auto block = store_.ReadActionData(record.ActionDataFile()))
                actions = *block;
            else
                filter.notes.push_back("its action data cannot be read: " + block.message());
        }
        // The first lines of the description are taken as the texts of the conditions, in order,
        // and the remaining lines as the actions.
        const ContentDescription description = Describe(record, actions, conditions, false);
        std::vector<Truth> results;
        for (std::size_t i = 0; i < conditions.size(); ++i) {
            ConditionVerdict verdict = Evaluate(conditions[i], message, envelope);
            verdict.text = description.lines[i].text;
            results.push_back(verdict.result);
            filter.conditions.push_back(std::move(verdict));
        }
        if (conditions.empty())
            filter.notes.push_back("it has no conditions, so it never matches here");
        filter.matched = Combine(conditions, results, filter.notes);
        for (std::size_t line = conditions.size(); line < description.lines.size(); ++line) {
            std::string text = description.lines[line].text;
            // Strips the joining "    and " that action lines after the first may carry, so that
            // each action reads on its own.
            if (text.starts_with("    and "))
                text.erase(0, 8);
            filter.actions.push_back(text);
        }
        // Only a sure match stops processing. An undecided filter lets later filters run.
        filter.stops = filter.matched == Truth::True && !record.Continue();
        const bool stop = filter.stops;
        outcome.filters.push_back(std::move(filter));
        if (stop) {
            // BenchReport reads a negative stoppedAt as meaning that no filter stopped the
            // processing.
            outcome.stoppedAt = static_cast<int32_t>(position);
            break;
        }
    }
    return outcome;
}

// Filter and condition numbers are printed 1-based. An undecided filter still lists its actions,
// under the heading of what it would do if it matched.
std::string BenchReport(const BenchOutcome& outcome) {
    std::ostringstream o;
    o << BenchDisclaimer << "\n";
    o << "sender: " << outcome.envelope.sender << "\n";
    std::string recipients;
    for (const std::string& r : outcome.envelope.recipients)
        recipients += (recipients.empty() ? "" : ", ") + r;
    o << "recipients: " << recipients << "\n";
    if (!outcome.envelope.remoteIp.empty())
        o << "remote IP: " << outcome.envelope.remoteIp << "\n";
    if (!outcome.envelope.remoteHost.empty())
        o << "remote host: " << outcome.envelope.remoteHost << "\n";
    for (const FilterVerdict& f : outcome.filters) {
        o << "\nfilter " << f.position + 1 << " \"" << f.title << "\"";
        if (!f.active) {
            o << ": inactive, skipped\n";
            continue;
        }
        o << "\n";
        for (std::size_t i = 0; i < f.conditions.size(); ++i) {
            const ConditionVerdict& c = f.conditions[i];
            o << "  " << i + 1 << ". " << c.text << "  => " << TruthText(c.result);
            if (!c.detail.empty())
                o << " (" << c.detail << ")";
            o << "\n";
        }
        for (const std::string& note : f.notes)
            o << "  note: " << note << "\n";
        if (f.matched == Truth::True) {
            o << "  result: matches\n";
            for (const std::string& action : f.actions)
                o << "  action: " << action << "\n";
        } else if (f.matched == Truth::Unknown) {
            o << "  result: undecided (it depends on conditions not evaluated here); if it "
                 "matched:\n";
            for (const std::string& action : f.actions)
                o << "  action: " << action << "\n";
        } else {
            o << "  result: does not match\n";
        }
        if (f.stops)
            o << "  content filter processing stops here\n";
    }
    if (outcome.stoppedAt < 0)
        o << "\nno filter stops the processing\n";
    return o.str();
}

} // namespace kestrova::policy
