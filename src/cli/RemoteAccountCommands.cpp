// kestrova-admin remote-account: the accounts that collect mail from other
// servers (remote.cfg).

#include "cli/AccountCommand.h"
#include "cli/Csv.h"
#include "cli/Json.h"
#include "policy/schedule/ScheduleItemSyntax.h"
#include "store/files/ConfigFileAccess.h"
#include "store/accounts/AccountEditorRules.h"
#include "store/accounts/AccountFieldText.h"
#include "store/accounts/AccountOperations.h"
#include "store/accounts/AccountSaveChecks.h"
#include "store/accounts/Groups.h"
#include "store/domains/DomainOperations.h"
#include "store/install/Installation.h"
#include "store/install/InstallationLock.h"
#include "store/install/StoreAccess.h"
#include "support/DirectoryLock.h"
#include "support/FileSystem.h"
#include "support/PathForm.h"
#include "support/Strings.h"

#include <algorithm>
#include <iostream>
#include <ostream>
#include <set>

namespace kestrova::cli {

// The value ReadRemoteAccount returns for position 0 is taken as the number of remote accounts. A
// position is valid from 0 to that number minus one: with 3 accounts, "2" is accepted, while "3",
// "-1" and "x" are refused with the usage code. A failing read returns ExitFailed instead.
int AccountCommand::ParsePosition(const std::string& text, int32_t& position, int32_t& total) {
    const auto value = ParseInt(text);
    TRemoteAccountRecord probe;
    const auto count = store_.ReadRemoteAccount(0, probe);
    if (!count)
        return Fail(ExitFailed, Utf8(count.message()));
    total = *count;
    if (!value || *value < 0 || *value >= total)
        return Fail(ExitUsage, "no remote account at position \"" + text + "\" (there are " +
                                   std::to_string(total) + ")");
    position = *value;
    return ExitSuccess;
}

std::string AccountCommand::RemoteSummary(const TRemoteAccountRecord& record,
                                          std::string_view fieldName) {
    // A field name missing from the table gives an empty string rather than a failure.
    const AccountField* field = FindRemoteAccountField(fieldName);
    return field ? Latin1ToUtf8(AccountFieldValueText(record, *field)) : std::string();
}

namespace {

// The list shows a schedule as its items' texts; `show` keeps the bytes, which
// `set` takes back.
std::string ListedRemoteValue(const TRemoteAccountRecord& record, const AccountField& field) {
    if (field.name == "Schedule") {
        // The schedule's raw bytes are rebuilt into a block only to print its summary; the record
        // itself is not changed.
        const auto block = record.Schedule();
        return Utf8(ScheduleSummary(TScheduleBlock::FromExactBytes(
            std::string_view(reinterpret_cast<const char*>(block.data()), block.size()))));
    }
    return Utf8(AccountFieldValueText(record, field));
}

} // namespace

int AccountCommand::RemoteList() {
    const bool json = context_.TakeFlag("--json");
    if (!context_.args.empty())
        return Fail(ExitUsage, "remote-account list takes no arguments");
    TRemoteAccountRecord record;
    // Position 0 is read once for the count; the loop then reads every position, 0 included, into
    // the same record.
    const auto count = store_.ReadRemoteAccount(0, record);
    if (!count)
        return Fail(ExitFailed, Utf8(count.message()));
    const auto table = RemoteAccountFieldTable();
    auto& o = context_.out;
    if (json)
        o << "[";
    for (int32_t p = 0; p < *count; ++p) {
        const auto read = store_.ReadRemoteAccount(p, record);
        if (!read)
            return Fail(ExitFailed, Utf8(read.message()));
        if (json) {
            // The first object is preceded by "\n " and the later ones by ",\n ", one account per
            // line.
            o << (p ? ",\n " : "\n ") << "{\"position\": " << p;
            // The list shows at most the first four fields of the table; `show` prints all of
            // them.
            for (std::size_t f = 0; f < table.size() && f < 4; ++f)
                o << ", " << JsonString(table[f].name) << ": "
                  << JsonString(ListedRemoteValue(record, table[f]));
            o << "}";
        } else {
            o << p;
            for (std::size_t f = 0; f < table.size() && f < 4; ++f)
                o << '\t' << ListedRemoteValue(record, table[f]);
            o << '\n';
        }
    }
    if (json)
        o << (*count ? "\n]\n" : "]\n");
    return ExitSuccess;
}

int AccountCommand::RemoteShow() {
    const bool json = context_.TakeFlag("--json");
    if (context_.args.size() != 1)
        return Fail(ExitUsage, "remote-account show needs exactly one position N");
    int32_t position = 0;
    int32_t total = 0;
    if (const int rc = ParsePosition(context_.args[0], position, total); rc != ExitSuccess)
        return rc;
    TRemoteAccountRecord record;
    // ParsePosition has already read position 0 for the count; this read fetches the asked record.
    if (const auto read = store_.ReadRemoteAccount(position, record); !read)
        return Fail(ExitFailed, Utf8(read.message()));
    std::vector<ShownField> fields;
    for (const AccountField& field : RemoteAccountFieldTable())
        fields.push_back(Shown(field, Utf8(AccountFieldValueText(record, field))));
    PrintFields("\"position\": " + std::to_string(position), fields, json);
    return ExitSuccess;
}

bool AccountCommand::Assigns(const std::vector<std::string>& assignments, std::string_view field) {
    // The text before "=" must equal the field name exactly: "Domain=x" assigns Domain, while
    // "DomainIndex=3" does not, because its next character is "I" rather than "=".
    return std::any_of(assignments.begin(), assignments.end(), [&](const std::string& a) {
        return a.size() > field.size() && a.compare(0, field.size(), field) == 0 &&
               a[field.size()] == '=';
    });
}

// What the console's editor sets on a remote account it saves: the local
// domain it belongs to and that domain's index, the data file of a new
// account below that domain's directory, the folder with its backslash.
int AccountCommand::CompleteRemoteRecord(TRemoteAccountRecord& record,
                                         const std::vector<std::string>& assignments, bool isNew) {
    const auto& domains = installation_.Domains();
    std::optional<int32_t> index;
    // Only a new account without a Domain assignment falls back to the first domain; an existing
    // account, or an assigned Domain, is looked up by name.
    if (!Assigns(assignments, "Domain") && isNew) {
        if (domains.Count() == 0)
            return Fail(ExitUsage, "a remote account belongs to a local domain, and there is "
                                   "none (domain add makes one)");
        index = 0; // the first domain, as the console takes when nothing is selected
    } else {
        index = domains.IndexOf(record.Domain());
        // An existing account whose stored domain is no longer listed, and whose Domain was not
        // assigned, keeps its record unchanged without failing.
        if (!index && Assigns(assignments, "Domain"))
            return Fail(ExitUsage, "\"" + Utf8(record.Domain()) +
                                       "\" is not a local domain (domain list shows them)");
    }
    if (index) {
        // The name and the index both come from the domain list, so the two always agree.
        record.SetDomain(domains.GetDomainName(*index));
        record.SetDomainIndex(*index);
    }
    // An existing account keeps its FileBase even when Name changes; only a new account without an
    // explicit FileBase gets one derived from its domain and name.
    if (isNew && !Assigns(assignments, "FileBase"))
        record.SetFileBase(RemoteFileBase(record.Domain(), record.Name()));
    const std::string base = record.FileBase();
    // An empty FileBase passes; an absolute path, or one that leaves the configuration directory,
    // is refused.
    if (!base.empty() && (IsAbsoluteStoredPath(base) || !StoredPathConfined(base)))
        return Fail(ExitUsage, "the data file \"" + Utf8(base) +
                                   "\" must stay below the configuration directory (check "
                                   "Name and FileBase)");
    record.SetFolder(record.Folder());
    return ExitSuccess;
}

int AccountCommand::RemoteAdd() {
    if (context_.args.empty())
        return Fail(ExitUsage, "remote-account add needs at least one FIELD=VALUE");
    TRemoteAccountRecord record;
    record.SetNoRealNameMatching(true); // a new account in the editor starts so
    // The assignments are applied before CompleteRemoteRecord, so the domain and data file are
    // derived from the values just given.
    if (const int rc = Apply(record, context_.args,
                             [](const std::string& n) { return FindRemoteAccountField(n); });
        rc != ExitSuccess)
        return rc;
    if (const int rc = CompleteRemoteRecord(record, context_.args, true); rc != ExitSuccess)
        return rc;
    // Position -1 writes a new record; its result is printed on standard output.
    const auto written = store_.WriteRemoteAccount(record, -1);
    if (!written)
        return Fail(ExitFailed, Utf8(written.message()));
    context_.out << *written << '\n';
    return ExitSuccess;
}

int AccountCommand::RemoteSet() {
    if (context_.args.size() < 2)
        return Fail(ExitUsage, "remote-account set needs N and at least one FIELD=VALUE");
    int32_t position = 0;
    int32_t total = 0;
    if (const int rc = ParsePosition(context_.args[0], position, total); rc != ExitSuccess)
        return rc;
    TRemoteAccountRecord record;
    if (const auto read = store_.ReadRemoteAccount(position, record); !read)
        return Fail(ExitFailed, Utf8(read.message()));
    // The fingerprint is taken from the record as read, before Apply changes it, and goes to
    // WriteRemoteAccount with the position.
    const uint32_t loaded = RecordFingerprint(record.Bytes());
    // The assignments leave out the position argument, so Assigns and Apply see only FIELD=VALUE
    // texts.
    const std::vector<std::string> assignments(context_.args.begin() + 1, context_.args.end());
    if (const int rc = Apply(record, assignments,
                             [](const std::string& n) { return FindRemoteAccountField(n); });
        rc != ExitSuccess)
        return rc;
    if (const int rc = CompleteRemoteRecord(record, assignments, false); rc != ExitSuccess)
        return rc;
    if (const auto written = store_.WriteRemoteAccount(record, position, loaded); !written)
        return Fail(ExitFailed, Utf8(written.message()));
    return ExitSuccess;
}

int AccountCommand::RemoteDelete() {
    if (context_.args.size() != 1)
        return Fail(ExitUsage, "remote-account delete needs exactly one position N");
    int32_t position = 0;
    int32_t total = 0;
    // The position is checked against the current count before anything is deleted.
    if (const int rc = ParsePosition(context_.args[0], position, total); rc != ExitSuccess)
        return rc;
    if (const Status deleted = store_.DeleteRemoteAccount(position); !deleted)
        return Fail(ExitFailed, Utf8(deleted.message()));
    return ExitSuccess;
}

} // namespace kestrova::cli
