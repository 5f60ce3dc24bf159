#pragma once
// The self-test's last verdict, kept in the installation so that whoever
// looks at the server later (the overview of many servers, through the
// link) sees when the world could last deliver mail to it. One line in
// "selftest-verdict.txt" of the program directory (beside the configuration,
// not in it: a self-test changes no setting, so it is no entry of the change
// history, and a restored backup does not bring back an old verdict):
//   TIME VERDICT CHECKS FAILURES WARNINGS
// TIME in Unix seconds, VERDICT "pass", "warning" or "failure" (the worst
// check's), then three counts. The file is written by whoever ran the
// self-test, through the installation's configuration writer; a self-test
// that was cancelled leaves the last verdict as it was.

#include "monitor/diagnostics/SelfTest.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova::monitor {

inline constexpr std::string_view kSelfTestVerdictFileName = "selftest-verdict.txt";

struct SelfTestVerdictRecord {
    int64_t time = 0;
    SelfTestVerdict verdict = SelfTestVerdict::Pass;
    uint32_t checks = 0;
    uint32_t failures = 0;
    uint32_t warnings = 0;

    bool operator==(const SelfTestVerdictRecord&) const = default;
};

// The verdict of a finished report: the worst check's.
SelfTestVerdictRecord SummariseSelfTest(const SelfTestReport& report, int64_t time);
// The file's bytes (one line ending in CR LF).
std::string FormatSelfTestVerdict(const SelfTestVerdictRecord& record);
// Nothing for an empty file or one that is not such a line.
std::optional<SelfTestVerdictRecord> ParseSelfTestVerdict(std::string_view bytes);
// "failure: 2 of 9 checks failed, 1 warning"; "pass: 9 checks".
std::string SelfTestVerdictSummary(const SelfTestVerdictRecord& record);

} // namespace kestrova::monitor
