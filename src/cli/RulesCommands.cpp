/*
 * Runs `rules list`, `rules add` and `rules delete` on the antispam filter file of the server, a
 * domain or an account, or on an account's IMAP rules file. Run takes the verb, loads the settings
 * record, takes --imap, --json, --domain and --account out of the arguments and dispatches; Path
 * turns that scope into a file path, and files_ reads or edits it locally or through the Control
 * link. ScheduleListText splits the file into rows, and a rule number is a row index plus one. Add
 * and Delete change the file only through EditPolicyFile, with a callback that rewrites the text.
 */
#include "cli/RulesCommands.h"

#include "cli/Json.h"
#include "cli/PolicyCliFiles.h"
#include "policy/rules/AntispamFilterList.h"
#include "policy/rules/ImapRuleList.h"
#include "policy/rules/PolicyFile.h"
#include "policy/rules/RuleFiles.h"
#include "policy/schedule/ScheduleListText.h"
#include "store/install/Installation.h"
#include "store/install/StoreAccess.h"
#include "support/Strings.h"

#include <ostream>

namespace kestrova::cli {

namespace {

using namespace kestrova::policy;

constexpr const char* kRulesUsage =
    "usage: kestrova-admin [--install DIR | --remote ...] rules list [SCOPE] [--imap] [--json]\n"
    "       kestrova-admin ... rules add [SCOPE] [--item ITEM] [--function FUNCTION] [--not]\n"
    "                          [--case-sensitive] [--parse-xml] [--action ACTION]\n"
    "                          [--before N] STRING\n"
    "       kestrova-admin ... rules add [SCOPE] --default ACTION [--before N]\n"
    "       kestrova-admin ... rules add --account A --imap --folder FOLDER [--item ITEM]\n"
    "                          [--function FUNCTION] [--not] [--case-sensitive]\n"
    "                          [--parse-xml] STRING\n"
    "       kestrova-admin ... rules delete [SCOPE] [--imap] N\n"
    "\n"
    "The antispam filter (filter.dat) of the server, of a domain (--domain D) or\n"
    "of an account (--account ADDRESS), and an account's IMAP rules (--imap,\n"
    "rules.dat). N is a rule's number in `rules list` (from 1).\n"
    "\n"
    "  ITEM      header (default), sender, recipient, ip, any-header, attachment,\n"
    "            body, rdns (antispam only) or standard (antispam only: the string\n"
    "            alone)\n"
    "  FUNCTION  contains (default; strings separated by \";\"), regex, starts,\n"
    "            ends, is, file (the strings of a file)\n"
    "  ACTION    reject, accept, delete or spam; --action defaults to the action\n"
    "            in effect where the rule goes, --default adds a line that sets\n"
    "            the action of the rules below it\n"
    "  --before  inserts before rule N instead of appending\n"
    "\n"
    "Exit codes: 0 success, 1 the operation failed, 2 a usage or input error.\n";

// The order must match the subject indexes, since Add stores a name's index in
// MessageTest.subject. The extra last name, "standard", has no subject of its own: Add stores
// subject 0 for it and marks the entry as Standard.
constexpr std::array<std::string_view, kTestSubjectCount + 1> kItemNames = {
    "header", "sender", "recipient", "ip", "any-header", "attachment", "body", "rdns", "standard"};
constexpr std::array<std::string_view, kTestOperatorCount> kFunctionNames = {
    "contains", "regex", "starts", "ends", "is", "file"};
// The index is stored as a filter entry's action, and List turns an action back into its name with
// the same array.
constexpr std::array<std::string_view, kSpamActionCount> kActionNames = {"reject", "accept",
                                                                         "delete", "spam"};

template <std::size_t N>
std::optional<std::size_t> IndexOfName(const std::array<std::string_view, N>& names,
                                       std::string_view name) {
    // The first name that SameText matches wins, and its index is returned; no match gives
    // nullopt.
    for (std::size_t i = 0; i < N; ++i)
        if (SameText(names[i], name))
            return i;
    return std::nullopt;
}

class RulesCommand {
public:
    // files_ decides once, from the context, whether the file is reached locally or through the
    // remote link.
    explicit RulesCommand(CliContext& context) : context_(context), files_(context) {}

    int Run() {
        auto& args = context_.args;
        if (context_.TakeHelp())
            return context_.Usage(true, kRulesUsage);
        if (args.empty())
            return context_.Fail(ExitUsage, "rules needs a command (see rules --help)");
        // The verb is always the first argument; options are taken out only after it is removed,
        // so an option placed before the verb is read as the verb.
        const std::string verb = args.front();
        args.erase(args.begin());
        if (const Status loaded = context_.store->LoadSettingsRecord(); !loaded)
            return context_.Fail(ExitFailed, Latin1ToUtf8(loaded.message()));
        imap_ = context_.TakeFlag("--imap");
        json_ = context_.TakeFlag("--json");
        // TakeOption has already printed the message, so only the exit code is returned here.
        if (!TakeOption("--domain", domain_) || !TakeOption("--account", account_))
            return ExitUsage;
        if (!domain_.empty() && !account_.empty())
            return context_.Fail(ExitUsage, "give --domain or --account, not both");
        if (imap_ && account_.empty())
            return context_.Fail(ExitUsage,
                                 "--imap needs --account: IMAP rules belong to an account");
        if (verb == "list")
            return List();
        if (verb == "add")
            return Add();
        if (verb == "delete")
            return Delete();
        return context_.Fail(ExitUsage, "unknown rules command \"" + verb + "\"");
    }

private:
    // Takes "--name VALUE"; false (after the message) when the value is missing.
    bool TakeOption(const std::string& name, std::string& value) {
        // Only the first occurrence is taken; a repeated option stays in the arguments and then
        // trips the argument count checks of the verbs. An absent option leaves `value` unchanged
        // and returns true, which keeps defaults such as "header" in Add.
        auto& args = context_.args;
        for (std::size_t i = 0; i < args.size(); ++i) {
            if (args[i] != name)
                continue;
            if (i + 1 >= args.size()) {
                context_.Fail(ExitUsage, name + " needs a value");
                return false;
            }
            // The value is converted to Latin-1 before it is stored, so every scope name and
            // option is held in the files' character set.
            const auto latin1 = Utf8ToLatin1(args[i + 1]);
            if (!latin1) {
                context_.Fail(ExitUsage, name + " must be text of the Latin-1 character set");
                return false;
            }
            value = *latin1;
            // Both the option and its value are removed, so the verbs see only their positional
            // arguments.
            args.erase(args.begin() + static_cast<std::ptrdiff_t>(i),
                       args.begin() + static_cast<std::ptrdiff_t>(i) + 2);
            return true;
        }
        return true;
    }

    // The file of the scope, or an exit code.
    std::optional<std::string> Path(int& exit) {
        // --domain is tried first, then --account, and with neither the server's own filter is
        // used; Run has already refused both together.
        Installation& installation = *context_.installation;
        if (!domain_.empty()) {
            // An unknown domain fails with ExitFailed, while a path DomainFilterPath refuses fails
            // with the usage code.
            if (!installation.Domains().IndexOf(domain_)) {
                exit = context_.Fail(ExitFailed, "no domain \"" + Latin1ToUtf8(domain_) + "\"");
                return std::nullopt;
            }
            auto path = DomainFilterPath(installation, domain_);
            if (!path) {
                exit = context_.Fail(ExitUsage, path.message());
                return std::nullopt;
            }
            return *path;
        }
        if (!account_.empty()) {
            // The outer result reports a failed lookup and the inner optional an account that does
            // not exist; each gets its own message.
            const auto found = context_.store->FindAccount(account_);
            if (!found) {
                exit = context_.Fail(ExitFailed, found.message());
                return std::nullopt;
            }
            if (!found->has_value()) {
                exit = context_.Fail(ExitFailed, "no account \"" + Latin1ToUtf8(account_) + "\"");
                return std::nullopt;
            }
            const auto dir = AccountPolicyDirectory(installation, (*found)->record);
            if (!dir) {
                exit = context_.Fail(ExitFailed, Latin1ToUtf8(dir.message()));
                return std::nullopt;
            }
            // In the account's policy directory, --imap selects the IMAP rules file and otherwise
            // the antispam filter.
            return *dir + std::string(imap_ ? kImapRulesFileName : kFilterFileName);
        }
        return GlobalFilterPath(installation);
    }

    int List() {
        if (!context_.args.empty())
            return context_.Fail(ExitUsage, "rules list takes no more arguments");
        int exit = ExitSuccess;
        const auto path = Path(exit);
        if (!path)
            return exit;
        const auto text = files_.Files().ReadWholeFile(*path);
        if (!text)
            return context_.Fail(ExitFailed, Latin1ToUtf8(text.message()));
        // The rows are read with no lock taken, since listing changes nothing.
        const auto rows = ScheduleListText(*text).Rows();
        if (json_)
            context_.out << "[";
        if (imap_) {
            for (std::size_t i = 0; i < rows.size(); ++i) {
                const ImapRule rule = ReadImapRule(rows[i]);
                // Commas separate the objects after the first; "line" carries the raw row, so a
                // rule can be checked against the file as it is written.
                if (json_)
                    context_.out << (i ? "," : "") << "{\"number\":" << i + 1
                                 << ",\"folder\":" << JsonString(Latin1ToUtf8(rule.folder))
                                 << ",\"test\":" << JsonString(DescribeMessageTest(rule.test))
                                 << ",\"string\":" << JsonString(Latin1ToUtf8(rule.test.text))
                                 << ",\"line\":" << JsonString(Latin1ToUtf8(rows[i])) << "}";
                else
                    context_.out << i + 1 << "\t" << Latin1ToUtf8(rule.folder) << "\t"
                                 << DescribeMessageTest(rule.test) << "\t"
                                 << Latin1ToUtf8(rule.test.text) << "\n";
            }
        } else {
            const auto entries = ReadFilterEntries(rows);
            // entries[i] is printed with rows[i], and its number i + 1 is the one that `delete`
            // and `--before` take.
            for (std::size_t i = 0; i < entries.size(); ++i) {
                const FilterRowText row = DescribeFilterEntry(entries[i]);
                const std::string action(kActionNames[static_cast<std::size_t>(entries[i].action)]);
                if (json_)
                    context_.out << (i ? "," : "") << "{\"number\":" << i + 1
                                 << ",\"action\":" << JsonString(action)
                                 << ",\"function\":" << JsonString(row.function)
                                 << ",\"string\":" << JsonString(Latin1ToUtf8(row.string))
                                 << ",\"line\":" << JsonString(Latin1ToUtf8(rows[i])) << "}";
                else
                    context_.out << i + 1 << "\t" << action << "\t" << row.function << "\t"
                                 << Latin1ToUtf8(row.string) << "\n";
            }
        }
        if (json_)
            context_.out << "]\n";
        return ExitSuccess;
    }

    int Add() {
        // The item and function defaults survive because TakeOption leaves a value unchanged when
        // its option is absent.
        std::string item = "header", function = "contains", action, defaultAction, folder, before;
        const bool negated = context_.TakeFlag("--not");
        const bool caseSensitive = context_.TakeFlag("--case-sensitive");
        const bool parseXml = context_.TakeFlag("--parse-xml");
        if (!TakeOption("--item", item) || !TakeOption("--function", function) ||
            !TakeOption("--action", action) || !TakeOption("--default", defaultAction) ||
            !TakeOption("--folder", folder) || !TakeOption("--before", before))
            return ExitUsage;
        const auto itemIndex = IndexOfName(kItemNames, item);
        const auto functionIndex = IndexOfName(kFunctionNames, function);
        // With --imap, an item at or past kImapTestSubjectCount is refused, such as rdns or
        // standard, which the usage text marks as antispam only.
        if (!itemIndex || (imap_ && *itemIndex >= kImapTestSubjectCount))
            return context_.Fail(ExitUsage, "unknown item \"" + Latin1ToUtf8(item) + "\"");
        if (!functionIndex)
            return context_.Fail(ExitUsage, "unknown function \"" + Latin1ToUtf8(function) + "\"");
        std::optional<int> beforeRow;
        if (!before.empty()) {
            const auto n = ParseInt(before);
            if (!n || *n < 1)
                return context_.Fail(ExitUsage, "--before takes a rule number from 1");
            // --before 1 gives row 0, so the rule is inserted at the top; whether the row exists
            // is checked later, against the file as read.
            beforeRow = *n - 1;
        }
        std::string string;
        // Without --default, exactly one argument must remain, the string; any unrecognised option
        // left over fails the count.
        if (defaultAction.empty()) {
            if (context_.args.size() != 1)
                return context_.Fail(ExitUsage, "rules add needs the rule's string");
            const auto latin1 = Utf8ToLatin1(context_.args.front());
            if (!latin1)
                return context_.Fail(ExitUsage, "the string must be Latin-1 text");
            string = *latin1;
        } else if (!context_.args.empty()) {
            return context_.Fail(ExitUsage, "--default takes no string");
        }
        if (imap_ && (!action.empty() || !defaultAction.empty()))
            return context_.Fail(ExitUsage, "IMAP rules have no action");
        if (imap_ && folder.empty())
            return context_.Fail(ExitUsage, "an IMAP rule needs --folder");
        if (!imap_ && !folder.empty())
            return context_.Fail(ExitUsage, "--folder belongs to IMAP rules (--imap)");
        MessageTest test;
        // The "standard" item has no subject and is stored with subject 0.
        test.subject = *itemIndex < kTestSubjectCount ? *itemIndex : 0;
        test.function = *functionIndex;
        test.negated = negated;
        test.caseSensitive = caseSensitive;
        test.parseXml = parseXml;
        test.text = string;

        int exit = ExitSuccess;
        const auto path = Path(exit);
        if (!path)
            return exit;
        // The callback runs on the file's current text, so the row count and the action in effect
        // are judged from what is on disk at edit time.
        const Status edited = EditPolicyFile(
            *context_.installation, files_.Files(), *path, [&](std::string& text) -> Status {
                ScheduleListText list(text);
                const auto rows = list.Rows();
                // Every row except the last can be inserted before: with 3 rows, --before 3
                // inserts before row index 2, and --before 4 fails. Leaving --before out appends.
                if (beforeRow && *beforeRow >= static_cast<int>(rows.size()))
                    return Status::Failure("there is no rule " + before);
                std::string line;
                if (imap_) {
                    if (Status s = WriteImapRule({folder, test}, line); !s)
                        return s;
                } else {
                    FilterEntry entry;
                    // The action in effect at the insertion point, set by the default-action lines
                    // above it, becomes the new rule's action unless --action is given; it is also
                    // passed to WriteFilterLine.
                    const int inEffect = DefaultActionAt(
                        rows, beforeRow ? static_cast<std::size_t>(*beforeRow) : rows.size());
                    if (!defaultAction.empty()) {
                        const auto a = IndexOfName(kActionNames, defaultAction);
                        if (!a)
                            return Status::Failure("unknown action \"" + defaultAction + "\"");
                        entry.kind = FilterEntry::Kind::DefaultAction;
                        // A --default entry carries only the action, and it changes the action in
                        // effect for the rules below it.
                        entry.action = static_cast<int>(*a);
                    } else {
                        entry.kind = *itemIndex == kStandardItem ? FilterEntry::Kind::Standard
                                                                 : FilterEntry::Kind::Function;
                        entry.test = test;
                        entry.text = string;
                        entry.action = inEffect;
                        if (!action.empty()) {
                            const auto a = IndexOfName(kActionNames, action);
                            if (!a)
                                return Status::Failure("unknown action \"" + action + "\"");
                            entry.action = static_cast<int>(*a);
                        }
                        // A standard entry is the string alone, so a leading test character would
                        // be read back as a test; an empty string is refused too.
                        if (entry.kind == FilterEntry::Kind::Standard &&
                            (string.empty() || IsTestPrefixCharacter(string[0])))
                            return Status::Failure(
                                "a standard entry must not be empty or start with a test "
                                "character; use --item header --function is instead");
                    }
                    if (Status s = WriteFilterLine(entry, inEffect, line); !s)
                        return s;
                }
                // The new line goes in at the chosen row or at the end, and the rebuilt text
                // replaces the file's text for EditPolicyFile to write.
                if (beforeRow)
                    list.Insert(*beforeRow, line);
                else
                    list.Append(line);
                text = list.Text();
                return Status::Ok();
            });
        if (!edited)
            return context_.Fail(ExitFailed, Latin1ToUtf8(edited.message()));
        return ExitSuccess;
    }

    int Delete() {
        if (context_.args.size() != 1)
            return context_.Fail(ExitUsage, "rules delete needs a rule number");
        const auto n = ParseInt(context_.args.front());
        if (!n || *n < 1)
            return context_.Fail(ExitUsage, "a rule number counts from 1");
        int exit = ExitSuccess;
        const auto path = Path(exit);
        if (!path)
            return exit;
        const Status edited = EditPolicyFile(
            *context_.installation, files_.Files(), *path, [&](std::string& text) -> Status {
                ScheduleListText list(text);
                // Remove refuses a row that does not exist, and the edit then fails without
                // changing the file's text; number 1 removes row 0.
                if (!list.Remove(*n - 1))
                    return Status::Failure("there is no rule " + std::to_string(*n));
                text = list.Text();
                return Status::Ok();
            });
        if (!edited)
            return context_.Fail(ExitFailed, Latin1ToUtf8(edited.message()));
        return ExitSuccess;
    }

    CliContext& context_;
    PolicyCliFiles files_;
    // Run sets imap_, json_, domain_ and account_ before it calls any verb, and Path relies on
    // those values.
    bool imap_ = false;
    bool json_ = false;
    std::string domain_;
    std::string account_;
};

} // namespace

int RunRulesCommand(CliContext& context) {
    // A fresh RulesCommand is built for each call, so no options carry over from one run to the
    // next.
    return RulesCommand(context).Run();
}

} // namespace kestrova::cli
