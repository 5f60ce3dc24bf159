/*
 * Turns a finished self-test report into a one-line verdict record, writes and reads that line,
 * and words it for display. SummariseSelfTest counts checks by verdict and takes the worst.
 * FormatSelfTestVerdict writes the record as space-separated fields, and ParseSelfTestVerdict
 * reads the same five fields back, refusing any line whose numbers do not fit together.
 * SelfTestVerdictSummary words a record for people.
 */
#include "monitor/diagnostics/SelfTestVerdict.h"

#include <sstream>

namespace kestrova::monitor {

SelfTestVerdictRecord SummariseSelfTest(const SelfTestReport& report, int64_t time) {
    SelfTestVerdictRecord record;
    record.time = time;
    for (const SelfTestCheck& check : report.checks) {
        ++record.checks;
        if (check.verdict == SelfTestVerdict::Failure)
            ++record.failures;
        else if (check.verdict == SelfTestVerdict::Warning)
            ++record.warnings;
    }
    // Any failure makes the record a failure, otherwise any warning makes it a warning; a report
    // with no checks summarises as pass with all counts 0.
    record.verdict = record.failures   ? SelfTestVerdict::Failure
                     : record.warnings ? SelfTestVerdict::Warning
                                       : SelfTestVerdict::Pass;
    return record;
}

std::string FormatSelfTestVerdict(const SelfTestVerdictRecord& record) {
    // Time 100 with 9 checks, 2 failures and 1 warning gives "100 failure 9 2 1\r\n".
    return std::to_string(record.time) + " " + VerdictText(record.verdict) + " " +
           std::to_string(record.checks) + " " + std::to_string(record.failures) + " " +
           std::to_string(record.warnings) + "\r\n";
}

std::optional<SelfTestVerdictRecord> ParseSelfTestVerdict(std::string_view bytes) {
    // One short line; anything longer is not ours.
    if (bytes.empty() || bytes.size() > 200)
        return std::nullopt;
    // Fields are read as whitespace-separated tokens, so a trailing CR LF and no line ending at
    // all are accepted alike.
    std::istringstream in{std::string(bytes)};
    SelfTestVerdictRecord record;
    std::string verdict;
    // Counts are read into signed 64-bit values preset to -1, so negative input can be refused
    // before narrowing.
    int64_t checks = -1;
    int64_t failures = -1;
    int64_t warnings = -1;
    if (!(in >> record.time >> verdict >> checks >> failures >> warnings))
        return std::nullopt;
    std::string rest;
    // Any token after the five fields rejects the line.
    if (in >> rest)
        return std::nullopt;
    // The upper bound keeps the casts to uint32_t below in range, and failures plus warnings may
    // never exceed checks.
    if (record.time <= 0 || checks < 0 || failures < 0 || warnings < 0 ||
        failures + warnings > checks || checks > 1000000)
        return std::nullopt;
    bool known = false;
    // The word must equal VerdictText's output exactly, so "Pass" is refused.
    for (const SelfTestVerdict candidate :
         {SelfTestVerdict::Pass, SelfTestVerdict::Warning, SelfTestVerdict::Failure})
        if (verdict == VerdictText(candidate)) {
            record.verdict = candidate;
            known = true;
        }
    if (!known)
        return std::nullopt;
    record.checks = static_cast<uint32_t>(checks);
    record.failures = static_cast<uint32_t>(failures);
    record.warnings = static_cast<uint32_t>(warnings);
    return record;
}

std::string SelfTestVerdictSummary(const SelfTestVerdictRecord& record) {
    // A warning record with 9 checks and 2 warnings gives "warning: 9 checks, 2 warnings".
    std::string text = std::string(VerdictText(record.verdict)) + ": ";
    if (record.failures)
        text += std::to_string(record.failures) + " of " + std::to_string(record.checks) +
                " checks failed";
    else
        text += std::to_string(record.checks) + " checks";
    if (record.warnings)
        text += ", " + std::to_string(record.warnings) +
                (record.warnings == 1 ? " warning" : " warnings");
    return text;
}

} // namespace kestrova::monitor
