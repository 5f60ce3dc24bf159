#pragma once
// The filter test bench: runs the active content filters, in list order,
// against one message as far as this program can tell without the server.
// For each filter it reports every condition with its result, the result of
// the AND/OR/NOT/bracket expression, the actions that would fire and whether
// processing would stop there. The server's own evaluation is authoritative:
// conditions that need the server (a program to run, an RBL server, the spam
// engine, reverse DNS) are shown as not evaluated, and a filter whose result
// depends on them is shown as undecided.

#include "policy/content/ContentFilterStore.h"
#include "policy/content/ContentTestMessage.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::policy {

inline constexpr std::string_view BenchDisclaimer =
    "The server's own evaluation is authoritative; this shows what the filters would do with "
    "this message as far as this program can tell.";
inline constexpr std::string_view NotEvaluatedHere = "not evaluated here";

enum class Truth { False, True, Unknown };
std::string_view TruthText(Truth truth);

// Where the message came from and goes to. An empty sender is taken from the
// From header, no recipients from the To and Cc headers.
struct ContentTestEnvelope {
    std::string sender;
    std::vector<std::string> recipients;
    std::string remoteIp;
    std::string remoteHost;
};

// The installation's view of an address.
struct ContentTestDirectory {
    // Whether the domain is one of the installation's domains.
    std::function<bool(std::string_view domain)> isLocalDomain;
    // Whether an account reaches the address; nothing when the store could
    // not tell.
    std::function<std::optional<bool>(std::string_view address)> accountExists;
};

struct ConditionVerdict {
    std::string text;              // the condition's description line, without link marks
    Truth result = Truth::Unknown; // with the condition's NOT applied
    std::string detail;            // why, in a few words
};

struct FilterVerdict {
    int32_t position = 0;
    std::string title;
    bool active = false;
    std::vector<ConditionVerdict> conditions;
    Truth matched = Truth::False;
    std::vector<std::string> notes; // bracket repairs, files that could not be read
    std::vector<std::string> actions;
    bool stops = false; // matched and the filter stops the processing
};

struct BenchOutcome {
    ContentTestEnvelope envelope; // as used, with the defaults filled in
    std::vector<FilterVerdict> filters;
    int32_t stoppedAt = -1; // position of the filter where processing stops
};

class ContentTestBench {
public:
    ContentTestBench(ContentFilterStore& store, ContentTestDirectory directory)
        : store_(store), directory_(std::move(directory)) {}

    StoreResult<BenchOutcome> Run(const ContentTestMessage& message, ContentTestEnvelope envelope);

    // One condition against the message (exposed for tests).
    ConditionVerdict Evaluate(const TContentCondition& condition, const ContentTestMessage& message,
                              const ContentTestEnvelope& envelope);
    // The rule's expression over the conditions' results (each with its NOT
    // applied already): AND before OR, brackets as written (a closing bracket
    // without its opening one is ignored, missing closing ones are added at
    // the end, each with a note).
    static Truth Combine(const std::vector<TContentCondition>& conditions,
                         const std::vector<Truth>& results, std::vector<std::string>& notes);

private:
    Truth MatchString(const TContentCondition& condition, const std::vector<std::string>& subjects,
                      std::string& detail);

    ContentFilterStore& store_;
    ContentTestDirectory directory_;
};

// The outcome as the command line and the console show it (Latin-1 text):
// the disclaimer, the sender and recipients, then each filter with its
// conditions, result, actions and where the processing stops.
std::string BenchReport(const BenchOutcome& outcome);

} // namespace kestrova::policy
