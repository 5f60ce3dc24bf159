#pragma once
// The session lists of the Server Monitor without widgets: each refresh
// splits what the services report into the open SMTP and POP3/IMAP sessions
// and offers the finished ones to the history; the texts of the list rows
// and of a saved history line are made here too.

#include "monitor/stats/HistoryFilter.h"
#include "monitor/stats/SessionHistory.h"
#include "monitor/stats/SessionRecord.h"

#include <string>
#include <vector>

namespace kestrova::monitor {

class SessionMonitor {
public:
    explicit SessionMonitor(std::size_t maxHistory = kDefaultMaxHistory) : history_(maxHistory) {}

    // One refresh: the open sessions replace the last ones; finished ones
    // enter the history (once each). Returns the sessions that entered it,
    // oldest first.
    std::vector<TSessionRecord> Apply(const std::vector<TSessionRecord>& reported);

    const std::vector<TSessionRecord>& OpenSmtp() const { return smtp_; }
    // POP3 and IMAP sessions.
    const std::vector<TSessionRecord>& OpenPop3() const { return pop3_; }
    SessionHistory& History() { return history_; }
    const SessionHistory& History() const { return history_; }

    // The history entries the filter lets through, newest first.
    std::vector<TSessionRecord> FilteredHistory(const HistoryFilter& filter) const;

private:
    SessionHistory history_;
    std::vector<TSessionRecord> smtp_, pop3_;
};

// The columns of an active list after the icon: "ID", "IP", "Time" (now −
// start, "h:nn:ss"), "Amount", "Value", "<<<", ">>>".
std::vector<std::string> ActiveRowTexts(const TSessionRecord& session, double now);
// The columns of the history after the icon: "Protocol", "ID", "IP", "Time"
// (start), "Duration", "Amount", "Value".
std::vector<std::string> HistoryRowTexts(const TSessionRecord& session);
// A history row as "&Save To File..." writes it: every column followed by
// ";", then CR LF.
std::string HistoryLine(const TSessionRecord& session);
// The identifier as 8 hexadecimal digits.
std::string IdentifierText(uint32_t identifier);

} // namespace kestrova::monitor
