#pragma once
// Differences between two versions of the installation's records and files,
// by name: the fields of the settings record, of a domain's settings, of an
// account and of a remote account by their field names with both values as
// `kestrova-admin` shows them; the domain table by domain name; text files
// (lists and policies) as unified diffs.
//
// Bytes of a record that no field describes are compared too: a difference
// there is reported as a byte range with both values in hexadecimal, never
// dropped. The bytes after the end of a text (beyond its length byte) are not
// part of its value and are not compared.

#include "store/accounts/AccountRecord.h"
#include "store/accounts/RemoteAccountRecord.h"
#include "store/domains/DomainConfig.h"
#include "store/domains/DomainTable.h"
#include "store/settings/ServerSettings.h"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova {

// One difference. `object` names what changed ("settings", "domain
// example.com", "account alice@example.com", "remote-account Home",
// "domains", or a file name); `field` the field ("SMTPPortEdit"), or "bytes
// A-B" (offsets in the record, inclusive) for bytes no field describes.
// Values are UTF-8, as the command-line tool shows them.
struct FieldChange {
    enum class Kind : uint8_t {
        Changed, // field: before → after
        Added,   // the object exists only in the second state
        Removed, // the object exists only in the first state
        Renamed, // the object is called `after` in the second state
    };
    Kind kind = Kind::Changed;
    std::string object;
    std::string field;
    std::string before;
    std::string after;
    bool text = false; // the values are texts (shown in quotes)

    bool operator==(const FieldChange&) const = default;
};

// One line: "account alice@example.com: MailboxLimit 51200 → 102400",
// "settings: HostNameEdit \"a\" → \"b\"", "account bob@example.com: added",
// "domain a.example: renamed to b.example".
std::string FormatChange(const FieldChange& change);

// "added", "removed", "renamed", "changed" (for the --json form).
std::string_view ChangeKindName(FieldChange::Kind kind);

// The object names the functions below use.
std::string SettingsObjectName();
std::string DomainObjectName(std::string_view domain);
std::string AccountObjectName(std::string_view address);
std::string RemoteAccountObjectName(std::string_view name);
constexpr std::string_view DomainTableObjectName = "domains";

// Changes of the global settings record, in the order of the field table,
// then the byte ranges no field describes.
std::vector<FieldChange> DiffSettingsRecords(const TServerSettings& before,
                                             const TServerSettings& after);

// Changes of one domain's settings (domain.cfg); object "domain NAME".
std::vector<FieldChange> DiffDomainConfigs(std::string_view domain, const TDomainConfig& before,
                                           const TDomainConfig& after);

// Changes of one account record; object "account ADDRESS". When the kind
// differs, the fields are named by the second record's kind (the first
// record's bytes read under it).
std::vector<FieldChange> DiffAccountRecords(std::string_view address, const TAccountRecord& before,
                                            const TAccountRecord& after);

// Changes of one remote-account record; object "remote-account NAME".
std::vector<FieldChange> DiffRemoteAccountRecords(std::string_view name,
                                                  const TRemoteAccountRecord& before,
                                                  const TRemoteAccountRecord& after);

// Changes of the domain table, matched by name (ignoring case): domains
// added and removed, a domain renamed (a removed and an added name at the
// same position, or the same name spelled differently), a changed bind
// address ("domain NAME: BindAddress"), and a change of the primary domain
// ("domains: primary"). Order of report: removed and renamed in the first
// table's order, then added in the second table's order.
std::vector<FieldChange> DiffDomainEntries(std::span<const TDomainRecord> before,
                                           std::span<const TDomainRecord> after);
std::vector<FieldChange> DiffDomainTables(const DomainTable& before, const DomainTable& after);

// A unified diff ("--- A", "+++ B", "@@ -l,n +l,n @@" hunks with 3 lines
// of context) of two texts, byte for byte: line ends are part of the lines
// (a change from LF to CRLF shows), a last line without a line end is
// followed by "\ No newline at end of file", bytes are passed through as
// they are (Latin-1 stays Latin-1). Equal texts give an empty string; a text
// holding a NUL byte gives "Binary files A and B differ\n".
std::string UnifiedDiff(std::string_view before, std::string_view after, std::string_view labelA,
                        std::string_view labelB);

} // namespace kestrova
