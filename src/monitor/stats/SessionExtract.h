#pragma once
// The lines of one session in a service's day log, and the 144-byte key that
// names a session over the remote link.
//
// A log line is split at spaces: its first field is the remote address (or
// "SYSTEM"), its second the session identifier in brackets in hexadecimal,
// its seventh the time of day. The extract starts at the first line of the
// session's identifier whose first field is its address or "SYSTEM" and
// whose time is the session's start time of day, takes every later line of
// that identifier, and ends after a line that holds "Disconnected",
// "Service started" or "Service stopped" (any case).

#include "monitor/stats/SessionRecord.h"
#include "store/accounts/AccountOperations.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace kestrova {
class Installation;
}

namespace kestrova::monitor {

struct SessionKey {
    double startTime = 0;
    uint32_t identifier = 0;
    std::string ip;         // up to 63 characters
    uint8_t protocol = 0;   // 0 SMTP, 1 POP3, 2 IMAP
    std::string startClock; // "hh:nn:ss"

    static SessionKey Of(const TSessionRecord& session);
};

constexpr std::size_t kSessionKeySize = 144;
std::array<uint8_t, kSessionKeySize> EncodeSessionKey(const SessionKey& key);
SessionKey DecodeSessionKey(std::string_view bytes);

// The longest extract returned; a session that logged more is cut there.
// A session identifier as the day logs write it: "[0000001A]" is 0x1A; false
// for any other text.
bool BracketedIdentifier(std::string_view field, uint32_t& id);

constexpr std::size_t kMaxSessionExtract = 8u * 1024 * 1024;

// The session's lines of `log`, each ending with CR LF; empty when the
// session is not in it.
std::string ExtractSession(std::string_view log, const SessionKey& key);

// The day log of the session: the logs directory + "s" (SMTP) or "p" (POP3,
// IMAP) + yyyymmdd of its start + ".log", as a host path.
StoreResult<std::string> SessionLogPath(const Installation& installation, const SessionKey& key);

// Reads a day log (not through a symbolic link) and extracts the session;
// an empty text when the log or the session is not there.
StoreResult<std::string> ReadSessionExtractFile(const std::string& hostPath, const SessionKey& key);

// Reads the session's day log (not through a symbolic link) and extracts the
// session; an empty text when the log or the session is not there.
StoreResult<std::string> ReadSessionExtract(const Installation& installation,
                                            const SessionKey& key);

} // namespace kestrova::monitor
