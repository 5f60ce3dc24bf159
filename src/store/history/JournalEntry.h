#pragma once
// One entry of the change journal: who changed which objects of an
// installation, from which program and when, with the bytes each object had
// before and after the change.
//
// The bytes are kept deflated inside the entry as it was read from disk and
// inflated only when asked for, so a listing of many entries never inflates
// anything.

#include "support/Status.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova {

// The kinds of object the journal names (JournalObject::kind).
namespace JournalKind {
inline constexpr std::string_view Settings = "settings";              // settings.cfg
inline constexpr std::string_view DomainTable = "domain-table";       // domains.cfg
inline constexpr std::string_view Domain = "domain";                  // a domain as a whole
inline constexpr std::string_view DomainSettings = "domain-settings"; // a domain's own settings
inline constexpr std::string_view Account = "account";                // one account record
inline constexpr std::string_view RemoteAccount = "remote-account";   // one remote account record
inline constexpr std::string_view File = "file";                      // a whole text or list file
inline constexpr std::string_view Restore = "restore";                // a restore of a backup
inline constexpr std::string_view Conversion = "conversion";          // a storage conversion
// A whole file of the antispam engine's directory (Spam/ below the
// installation's root, outside the configuration directory): its `file` and
// `name` are its path below that directory.
inline constexpr std::string_view Antispam = "antispam";
} // namespace JournalKind

// The largest object bytes the journal keeps or inflates (each side).
inline constexpr std::size_t JournalObjectCeiling = 256u << 20;

class JournalObject {
public:
    // What the object is: a JournalKind, and its name within the kind (a
    // domain name, an account address, a path relative to the configuration
    // directory; empty for the settings record and the domain table).
    std::string kind;
    std::string name;
    // Where its bytes live: a path relative to the installation's
    // configuration directory ("/" separators), and for a record of a file of
    // fixed records its byte position in that file (-1: the whole file).
    std::string file;
    int64_t offset = -1;
    // Whether the object existed before and after the change (a new account
    // has no previous bytes, a deleted one no new bytes).
    bool existedBefore = true;
    bool existsAfter = true;
    // For a record: its file did not exist before the change made it (a
    // revert that takes the record out again removes the empty file).
    bool createdFile = false;

    // Sets the plain bytes (kept deflated). False when they are too large or
    // cannot be deflated.
    [[nodiscard]] bool SetBefore(std::string_view plain);
    [[nodiscard]] bool SetAfter(std::string_view plain);
    // The plain bytes; nothing when the stored stream is damaged.
    std::optional<std::string> Before() const;
    std::optional<std::string> After() const;

    // The text "kind name" (just "kind" without a name), which --object
    // patterns match.
    std::string Label() const;

    // The deflated forms, as they are framed on disk.
    const std::string& PackedBefore() const { return packedBefore_; }
    const std::string& PackedAfter() const { return packedAfter_; }
    uint32_t PlainBeforeSize() const { return plainBeforeSize_; }
    uint32_t PlainAfterSize() const { return plainAfterSize_; }
    void SetPacked(std::string packedBefore, uint32_t plainBefore, std::string packedAfter,
                   uint32_t plainAfter);

private:
    std::string packedBefore_;
    std::string packedAfter_;
    uint32_t plainBeforeSize_ = 0;
    uint32_t plainAfterSize_ = 0;
};

struct JournalEntry {
    uint64_t id = 0;     // assigned by the journal, one more than the last entry's
    int64_t time = 0;    // seconds since 1970-01-01 UTC; set on append when 0
    std::string who;     // administrator name, or the local user
    std::string program; // kestrova-console, kestrova-admin, kestrova-controld, ...
    std::string address; // the remote administrator's address; empty locally
    // What the change was, in a few words ("account saved", "revert of 12").
    std::string summary;
    std::vector<JournalObject> objects;
};

// The bytes of one entry inside its frame, and back. Decoding checks every
// length against the bytes that remain.
std::string EncodeJournalEntry(const JournalEntry& entry);
// The same bytes added to the end of `out` (a frame being built around them),
// and their number.
void AppendJournalEntry(std::string& out, const JournalEntry& entry);
std::size_t EncodedJournalEntrySize(const JournalEntry& entry);
[[nodiscard]] Status DecodeJournalEntry(std::string_view bytes, JournalEntry& entry);

} // namespace kestrova
