/*
 * Sorts each reported batch of session records into an open SMTP list, an open list for every
 * other protocol, and the finished-session history, and builds the text columns used by the
 * monitor lists and the saved history file. Apply empties both open lists before refilling them,
 * so each call replaces the previous refresh. FilteredHistory reads the history that Apply feeds.
 * HistoryLine is built from HistoryRowTexts, so a change to those columns also changes the saved
 * line.
 */
#include "monitor/stats/SessionMonitor.h"

#include "monitor/services/ServiceCounters.h"

#include <cstdio>

namespace kestrova::monitor {

std::vector<TSessionRecord> SessionMonitor::Apply(const std::vector<TSessionRecord>& reported) {
    std::vector<TSessionRecord> entered;
    // Both open lists are rebuilt from scratch, so a session that is no longer reported drops out
    // of them.
    smtp_.clear();
    pop3_.clear();
    for (const TSessionRecord& session : reported) {
        if (session.Finished()) {
            // Only finished records that Offer accepts are returned, in the order they were
            // reported.
            if (history_.Offer(session))
                entered.push_back(session);
        } else if (session.Protocol() == 0) {
            smtp_.push_back(session);
        } else {
            // Any protocol byte other than 0 lands here, including values beyond IMAP.
            pop3_.push_back(session);
        }
    }
    return entered;
}

std::vector<TSessionRecord> SessionMonitor::FilteredHistory(const HistoryFilter& filter) const {
    const HistoryFilterTest test(filter);
    std::vector<TSessionRecord> shown;
    const auto& entries = history_.Entries();
    // Walks Entries from back to front, so the result is in the reverse of Entries' order.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it)
        if (test.Passes(*it))
            shown.push_back(*it);
    return shown;
}

std::string IdentifierText(uint32_t identifier) {
    char text[16];
    // %08X pads with zeros: identifier 0x1A2B gives "00001A2B". Sixteen bytes hold the eight
    // digits and the terminator.
    std::snprintf(text, sizeof text, "%08X", identifier);
    return text;
}

std::vector<std::string> ActiveRowTexts(const TSessionRecord& session, double now) {
    // A start later than now gives a negative count, which is shown as 0:00:00.
    const int64_t seconds = SecondsBetween(session.StartTime(), now);
    return {IdentifierText(session.Identifier()),
            session.Ip(),
            ClockText(seconds < 0 ? 0 : seconds),
            SizeText(session.ByteCount()),
            session.Value(),
            session.LastReceived(),
            session.LastSent()};
}

std::vector<std::string> HistoryRowTexts(const TSessionRecord& session) {
    return {ProtocolName(session.Protocol()),
            IdentifierText(session.Identifier()),
            session.Ip(),
            DateTimeText(session.StartTime()),
            ClockText(SessionDurationSeconds(session)),
            SizeText(session.ByteCount()),
            session.Value()};
}

std::string HistoryLine(const TSessionRecord& session) {
    std::string line;
    for (const std::string& column : HistoryRowTexts(session))
        line += column + ";";
    // Each column is followed by ";", including the last, so a seven-column row ends in ";" and
    // then CR LF.
    return line + "\r\n";
}

} // namespace kestrova::monitor
