/*
 * Turns command words into server changes and carries each one out in two steps. ParseChange picks
 * the kind and verb. The Make functions check everything that can be checked without a server,
 * then leave a ChangeMaker that builds a fresh ServerChange each time it is called. A change's
 * Preview reads the server behind a session, reports the FieldChange entries it would make and
 * keeps what it read in its members; Apply relies on that state, so it follows a Preview of the
 * same object that answered WouldChange. Apply guards against the server having moved on since the
 * preview, through remembered bytes, a fresh read, a record fingerprint or the server's own
 * refusal, and answers Refused when it has. Text from the command is UTF-8 and is turned into
 * Latin-1 before it meets the server's data, and messages are converted back the other way.
 */
#include "fleet/ChangeKinds.h"

#include "fleet/SettingsRollout.h"
#include "policy/content/ContentFilterXml.h"
#include "remote/client/RemoteConfigFiles.h"
#include "store/files/ConfigFileAccess.h"
#include "remote/client/RemoteFiles.h"
#include "remote/client/RemoteStore.h"
#include "store/accounts/AccountEditorRules.h"
#include "store/accounts/AccountFieldText.h"
#include "store/accounts/AccountSaveChecks.h"
#include "store/accounts/ListFileTable.h"
#include "store/domains/DomainConfig.h"
#include "store/domains/DomainNames.h"
#include "store/domains/DomainOperations.h"
#include "store/install/InstallationLock.h"
#include "store/templates/Templates.h"
#include "support/FileSystem.h"
#include "support/Strings.h"
#include "support/Xml.h"

#include <memory>
#include <optional>

namespace kestrova::fleet {

namespace {

// The files of the server behind a session, remembering what was read of
// each, so a write goes through only while the file holds those bytes.
struct SessionFiles {
    explicit SessionFiles(ServerSession& session)
        : link(session.Copy(), session.Link()), files(link) {}
    remote::RemoteFiles link;
    // `files` is built from `link`, so `link` must stay declared before it, because members are
    // built in declaration order.
    remote::RemoteConfigFiles files;
};

// Puts the status message, converted from Latin-1 to UTF-8, in `why` and answers Failed, so a
// caller can fail in one line.
Outcome FailedWith(std::string& why, const Status& status) {
    why = Latin1ToUtf8(status.message());
    return Outcome::Failed;
}

// One FIELD=VALUE (UTF-8) as a name and a Latin-1 value.
Status SplitAssignment(const std::string& assignment, std::string& name, std::string& value) {
    // Splits at the first '=', so "Note=a=b" gives the name "Note" and the value "a=b". No '=' at
    // all, or an empty name as in "=x", is refused; an empty value as in "Note=" is allowed.
    const std::size_t eq = assignment.find('=');
    if (eq == std::string::npos || eq == 0)
        return Status::Failure("\"" + assignment + "\" is not FIELD=VALUE");
    name = assignment.substr(0, eq);
    // Only the value is converted; the name stays as given and is matched later against field
    // names.
    const auto latin1 = Utf8ToLatin1(assignment.substr(eq + 1));
    if (!latin1)
        return Status::Failure(name + " takes Latin-1 characters only");
    value = *latin1;
    return Status::Ok();
}

// --- list lines ---------------------------------------------------------------

const ListFileEntry* FindLineListFile(std::string_view name) {
    // Only files under the Config, Program or ProgramSpam bases whose names end in .dat take line
    // edits; the first entry whose name matches by SameText is returned.
    for (const ListFileEntry& entry : ListFileEntries()) {
        if (entry.base != ListFileBase::Config && entry.base != ListFileBase::Program &&
            entry.base != ListFileBase::ProgramSpam)
            continue;
        if (entry.file.ends_with(".dat") && SameText(entry.file, name))
            return &entry;
    }
    return nullptr;
}

// The file's lines without their line ends (CR LF or LF), each with where
// it starts and where the next one starts.
struct LineSpan {
    std::string_view text;
    std::size_t begin = 0;
    std::size_t end = 0; // past the line end
};
// Example: "a\r\nb" gives {"a", 0, 3} and {"b", 3, 4}. A final line end adds no empty line, and
// empty input gives no lines. Begin and end cover the line end too, so appending old[begin, end)
// for every line rebuilds the file byte for byte.
std::vector<LineSpan> SplitLines(std::string_view bytes) {
    std::vector<LineSpan> lines;
    std::size_t at = 0;
    while (at < bytes.size()) {
        const std::size_t lf = bytes.find('\n', at);
        const std::size_t next = lf == std::string_view::npos ? bytes.size() : lf + 1;
        std::string_view text = bytes.substr(at, (lf == std::string_view::npos ? next : lf) - at);
        // A CR before the LF, or at the very end of an unterminated last line, is cut from the
        // text but stays inside [begin, end).
        if (!text.empty() && text.back() == '\r')
            text.remove_suffix(1);
        lines.push_back({text, at, next});
        at = next;
    }
    return lines;
}

// Adds or removes one exact line of a list file. Preview builds the whole new file in wanted_, and
// Apply writes it through the same SessionFiles that did the read, so the write is held to the
// bytes Preview saw.
class ListLineChange final : public ServerChange {
public:
    ListLineChange(const ListFileEntry& entry, LineEdit edit, std::string line)
        : entry_(entry), edit_(edit), line_(std::move(line)) {}

    Outcome Preview(ServerSession& session, std::vector<FieldChange>& changes,
                    std::string& why) override {
        // Fails when the server's paths give this list file no location.
        const auto path = ListFilePath(session.Copy().Paths(), entry_);
        if (!path) {
            why = "the server has no place for " + std::string(entry_.file);
            return Outcome::Failed;
        }
        path_ = *path;
        // A new SessionFiles for each preview, so the read it remembers for Apply is this
        // preview's.
        files_ = std::make_unique<SessionFiles>(session);
        const auto bytes = files_->files.ReadWholeFile(path_);
        if (!bytes)
            return FailedWith(why, bytes.status());
        const std::string& old = *bytes;
        bool present = false;
        wanted_.clear();
        // For Remove, every line equal to line_ is dropped, duplicates included; for Add, this
        // rebuilt copy is replaced below by the file as read.
        for (const LineSpan& line : SplitLines(old)) {
            // Lines compare as exact bytes after the line end is cut, so a difference in case or
            // trailing spaces makes a different line.
            const bool same = line.text == line_;
            present = present || same;
            // A removed line takes its own line end with it; every other byte stays.
            if (!(same && edit_ == LineEdit::Remove))
                wanted_.append(old, line.begin, line.end - line.begin);
        }
        if (edit_ == LineEdit::Add) {
            if (present)
                return Outcome::AlreadySo;
            // The file's own line ends: CR LF unless it holds bare LF only.
            const bool crlf = old.empty() || old.find("\r\n") != std::string::npos;
            const std::string end = crlf ? "\r\n" : "\n";
            wanted_ = old;
            // A last line with no line end gets one first so the new line does not join it: adding
            // "c" to "a\nb" gives "a\nb\nc\n".
            if (!wanted_.empty() && wanted_.back() != '\n')
                wanted_ += end;
            wanted_ += line_ + end;
        } else if (!present) {
            return Outcome::AlreadySo;
        }
        FieldChange change;
        change.kind =
            edit_ == LineEdit::Add ? FieldChange::Kind::Added : FieldChange::Kind::Removed;
        // The object names the file and the line converted to UTF-8.
        change.object = std::string(entry_.file) + " line \"" + Latin1ToUtf8(line_) + "\"";
        changes.push_back(std::move(change));
        return Outcome::WouldChange;
    }

    // Uses files_, path_ and wanted_ as left by a Preview that answered WouldChange.
    // LastWriteRefused tells a refused write apart from any other failure.
    Outcome Apply(ServerSession&, std::string& why) override {
        const Status written = files_->files.WriteWholeFile(path_, wanted_);
        if (written)
            return Outcome::Changed;
        why = Latin1ToUtf8(written.message());
        return files_->files.LastWriteRefused() ? Outcome::Refused : Outcome::Failed;
    }

private:
    // Refers into the table ListFileEntries() returns, which has to outlive this change.
    const ListFileEntry& entry_;
    LineEdit edit_;
    std::string line_;
    std::string path_;
    // The whole file as it should be after Apply, built by Preview.
    std::string wanted_;
    std::unique_ptr<SessionFiles> files_;
};

// --- content filters ------------------------------------------------------------

// A filter as the exchange document writes it alone: its values without the
// names of its files, so filters of two servers compare by what they do.
std::string FilterValues(const policy::ExchangedFilter& filter) {
    // Writing each filter alone in the exchange format gives the same text for two filters whose
    // values match. A filter that cannot be written gives an empty text.
    const auto document = policy::WriteFilterDocument({filter});
    return document ? *document : std::string();
}

// Imports the filters of an exchange document that the server lacks by title. A title already
// present is accepted only when its values match; otherwise the whole change fails and nothing is
// added.
class FilterChange final : public ServerChange {
public:
    explicit FilterChange(std::vector<policy::ExchangedFilter> filters)
        : filters_(std::move(filters)) {}

    Outcome Preview(ServerSession& session, std::vector<FieldChange>& changes,
                    std::string& why) override {
        files_ = std::make_unique<SessionFiles>(session);
        configDir_ = session.Copy().Paths().ConfigDir;
        const auto listBytes =
            files_->files.ReadWholeFile(configDir_ + std::string(policy::ContentListFileName));
        if (!listBytes)
            return FailedWith(why, listBytes.status());
        // The raw list bytes are kept so that Apply can tell whether anything changed the list
        // after this preview.
        listRead_ = *listBytes;
        policy::ContentFilterStore store(files_->files, configDir_);
        const auto list = store.LoadList();
        if (!list)
            return FailedWith(why, list.status());
        toAdd_.clear();
        for (const policy::ExchangedFilter& filter : filters_) {
            std::optional<int32_t> same;
            // No break: when titles repeat on the server, the last index with the title is the one
            // compared.
            for (std::size_t i = 0; i < list->size(); ++i)
                if ((*list)[i].Title() == filter.record.Title())
                    same = static_cast<int32_t>(i);
            const std::string object =
                "content filter \"" + Latin1ToUtf8(filter.record.Title()) + "\"";
            if (same) {
                const auto there = policy::CollectFilters(store, {*same});
                if (!there)
                    return FailedWith(why, there.status());
                // The index must yield exactly one filter with the same values; anything else
                // counts as a different filter under the same title.
                if (there->size() == 1 && FilterValues(there->front()) == FilterValues(filter))
                    continue;
                why = "holds another " + object + "; nothing was changed";
                return Outcome::Failed;
            }
            toAdd_.push_back(filter);
            // A filter is only ever added here, so the FieldChange fields other than kind and
            // object stay empty.
            changes.push_back({FieldChange::Kind::Added, object, {}, {}, {}, false});
        }
        // When every filter is already there with the same values, there is nothing to do.
        return toAdd_.empty() ? Outcome::AlreadySo : Outcome::WouldChange;
    }

    Outcome Apply(ServerSession& session, std::string& why) override {
        // The list must still be the one the preview read; read it afresh,
        // not through the access that remembers the preview's read.
        remote::RemoteFiles link(session.Copy(), session.Link());
        remote::RemoteConfigFiles fresh(link);
        const auto now = fresh.ReadWholeFile(configDir_ + std::string(policy::ContentListFileName));
        if (!now)
            return FailedWith(why, now.status());
        // Any difference in the bytes refuses, even one that left the filters the same.
        if (*now != listRead_) {
            why = "the content filters were changed by another program since they were read; "
                  "nothing was changed";
            return Outcome::Refused;
        }
        // The import writes through the preview's SessionFiles, not through the fresh access used
        // for the check above.
        policy::ContentFilterStore store(files_->files, configDir_);
        if (const Status imported = policy::ImportFilters(store, toAdd_); !imported)
            return FailedWith(why, imported);
        return Outcome::Changed;
    }

private:
    std::vector<policy::ExchangedFilter> filters_;
    std::vector<policy::ExchangedFilter> toAdd_;
    std::string configDir_;
    std::string listRead_;
    std::unique_ptr<SessionFiles> files_;
};

// --- accounts -------------------------------------------------------------------

struct AccountAssignment {
    std::string name;
    std::string value; // Latin-1
};

// Stops at the first argument that fails to split and returns its status; `parsed` keeps the
// assignments before it.
Status ParseAccountAssignments(const std::vector<std::string>& args,
                               std::vector<AccountAssignment>& parsed) {
    for (const std::string& arg : args) {
        AccountAssignment assignment;
        if (const Status split = SplitAssignment(arg, assignment.name, assignment.value); !split)
            return split;
        parsed.push_back(std::move(assignment));
    }
    return Status::Ok();
}

Status ApplyAccountAssignments(TAccountRecord& record,
                               const std::vector<AccountAssignment>& assignments) {
    // Field names are looked up for the record's own kind, so a name that only another kind has
    // fails here.
    const AccountKind kind = record.KindOf();
    // Applied in order, so a later assignment of the same field wins. On a failure the record
    // keeps the assignments already applied.
    for (const AccountAssignment& assignment : assignments) {
        const AccountField* field = FindAccountField(kind, assignment.name);
        if (!field)
            return Status::Failure("no field named \"" + assignment.name + "\" for a " +
                                   std::string(AccountKindName(kind)));
        if (const Status set = SetAccountFieldFromText(record, *field, assignment.value); !set)
            return Status::Failure(Latin1ToUtf8(set.message()));
    }
    return Status::Ok();
}

// A password never shows in a preview or a summary.
void HidePasswords(std::vector<FieldChange>& changes) {
    // Example: a change from an empty password shows "(none)" before and "(new)" after, and any
    // earlier password shows "(hidden)". The change is also marked as not text.
    for (FieldChange& change : changes)
        if (SameText(change.field, "Password")) {
            change.before = change.before.empty() ? "(none)" : "(hidden)";
            change.after = "(new)";
            change.text = false;
        }
}

// What the account editor fills in for a new user from its first alias.
void CompleteNewUser(TAccountRecord& record, std::string_view domain) {
    // Only users get a username and a mailbox path; other kinds are left as set.
    if (record.KindOf() != AccountKind::User)
        return;
    const std::string alias = Trim(FirstPart(record.Alias()));
    // A value given by an assignment is kept; only empty fields are filled, from the trimmed first
    // part of the alias.
    if (record.User().Username().empty())
        record.User().SetUsername(alias);
    if (record.User().MailboxPath().empty())
        record.User().SetMailboxPath(DefaultMailboxPath(domain, alias));
}

std::string CheckText(const AccountCheckOutcome& outcome) {
    return Latin1ToUtf8(outcome.message);
}

// The account an address reaches on the server behind `store`.
struct LocatedAccount {
    int32_t domainIndex = -1;
    std::string domain;
    int32_t position = -1;
    TAccountRecord record;
};
StoreResult<std::optional<LocatedAccount>> LocateAccount(ServerSession& session,
                                                         std::string_view address) {
    // Three answers: a failed status, an empty optional when no account is reached, or the account
    // with its domain index and position.
    const auto found = session.Store().FindAccount(address, false);
    if (!found)
        return found.status();
    if (!found.value())
        return std::optional<LocatedAccount>();
    LocatedAccount located;
    located.record = found.value()->record;
    located.domain = found.value()->domain;
    // The index comes from the session's copy of the domain table; a domain the store reports but
    // that table lacks is an error.
    const auto index = session.Copy().Domains().IndexOf(located.domain);
    if (!index)
        return Status::Failure("the domain of " + std::string(address) + " left the table");
    located.domainIndex = *index;
    // The position is looked up by alias within that domain; AccountSet's Apply uses it together
    // with the record's fingerprint.
    const auto position = session.Store().FindAccountPosition(*index, located.record.Alias());
    if (!position)
        return position.status();
    if (!position.value())
        return Status::Failure("the account of " + std::string(address) + " has no position");
    located.position = *position.value();
    return std::optional<LocatedAccount>(std::move(located));
}

// request.record points at `record`, so the request must not outlive it.
AccountSaveRequest SaveRequest(const TAccountRecord& record, const LocatedAccount* old,
                               int32_t domainIndex, const std::string& domain) {
    AccountSaveRequest request;
    request.record = &record;
    // The confirmation is set to the record's own password, so the two always agree; other kinds
    // get none.
    request.confirmation =
        record.KindOf() == AccountKind::User ? record.User().Password() : std::string();
    // With no old account the request is for a new account, and the old alias, username and
    // password stay empty.
    request.newAccount = old == nullptr;
    if (old) {
        request.oldAlias = old->record.Alias();
        if (old->record.KindOf() == AccountKind::User) {
            request.oldUsername = old->record.User().Username();
            request.oldPassword = old->record.User().Password();
        }
    }
    request.domainIndex = domainIndex;
    request.domainName = domain;
    return request;
}

// Adds an account of a given kind to a domain. Preview builds the record and its address, and
// fails when the address is already taken with other values. Apply checks again that the domain
// and alias are still free before the server appends the record.
class AccountAdd final : public ServerChange {
public:
    AccountAdd(std::string domain, AccountKind kind, std::vector<AccountAssignment> assignments)
        : domain_(std::move(domain)), kind_(kind), assignments_(std::move(assignments)) {}

    Outcome Preview(ServerSession& session, std::vector<FieldChange>& changes,
                    std::string& why) override {
        Installation& copy = session.Copy();
        const auto index = copy.Domains().IndexOf(domain_);
        if (!index) {
            why = "no domain named " + Latin1ToUtf8(domain_) + " on this server";
            return Outcome::Failed;
        }
        // The table's own spelling of the domain replaces the given one, and the address and Apply
        // use that spelling.
        domain_ = copy.Domains().GetDomainName(*index);
        record_ = NewAccountRecord(copy, kind_, false);
        if (const Status set = ApplyAccountAssignments(record_, assignments_); !set)
            return FailedWith(why, set);
        CompleteNewUser(record_, domain_);
        // Example: a first alias part of " Bob " in a domain named d gives the address "bob@d".
        address_ = LowerCase(Trim(FirstPart(record_.Alias()))) + "@" + domain_;
        const auto there = LocateAccount(session, address_);
        if (!there)
            return FailedWith(why, there.status());
        if (there.value()) {
            // There already: so when it holds every value given.
            TAccountRecord given = there.value()->record;
            // The kind is compared first, so the fields are looked up for the right kind. The
            // existing record, with the given values applied again, must still compare equal to
            // itself as read.
            if (given.KindOf() == kind_ && ApplyAccountAssignments(given, assignments_) &&
                given == there.value()->record)
                return Outcome::AlreadySo;
            why = "an account answers to " + Latin1ToUtf8(address_) +
                  " already, with other values; nothing was changed";
            return Outcome::Failed;
        }
        // The save check sees the record as a new account at the domain's current index, with the
        // session's settings and store.
        const AccountCheckOutcome checked = CheckAccountSave(
            SaveRequest(record_, nullptr, *index, domain_), copy.Settings(), session.Store());
        if (!checked.Passed()) {
            why = CheckText(checked);
            return Outcome::Failed;
        }
        changes.push_back(
            {FieldChange::Kind::Added, AccountObjectName(address_), {}, {}, {}, false});
        return Outcome::WouldChange;
    }

    Outcome Apply(ServerSession& session, std::string& why) override {
        // The domain may have moved in the table, and an account of the same
        // address may have come meanwhile: either refuses.
        if (const Status table = session.Store().RefreshDomainTable(); !table)
            return FailedWith(why, table);
        // The table was refreshed just above, so this index is the table's current one, not the
        // one Preview used.
        const auto index = session.Copy().Domains().IndexOf(domain_);
        if (!index) {
            why = "the domain " + Latin1ToUtf8(domain_) + " was deleted meanwhile";
            return Outcome::Refused;
        }
        // A failed status is an error; a false value means the alias was taken after Preview.
        const auto free = session.Store().IsAliasFree(domain_, record_.Alias());
        if (!free)
            return FailedWith(why, free.status());
        if (!free.value()) {
            why = "an account answering to " + Latin1ToUtf8(address_) +
                  " was added meanwhile; nothing was changed";
            return Outcome::Refused;
        }
        // The check above names the address early; the server checks again
        // with the append, under its writer lock, for a program that adds the
        // same address in between.
        const auto saved = session.Store().AddAccountWhileAliasFree(*index, record_);
        // IsStaleRecordRefusal marks the server's own refusal, which answers Refused like the
        // check above.
        if (!saved && IsStaleRecordRefusal(saved.status())) {
            why = "an account answering to " + Latin1ToUtf8(address_) +
                  " was added meanwhile; nothing was changed";
            return Outcome::Refused;
        }
        if (!saved)
            return FailedWith(why, saved.status());
        return Outcome::Changed;
    }

private:
    std::string domain_;
    AccountKind kind_;
    std::vector<AccountAssignment> assignments_;
    TAccountRecord record_;
    std::string address_;
};

// Changes the fields of an existing account, or deletes it, given its address. Preview remembers
// the account's position and record. Apply writes only while that position still holds that
// record, going by its fingerprint.
class AccountSet final : public ServerChange {
public:
    AccountSet(std::string address, std::vector<AccountAssignment> assignments, bool remove)
        : address_(std::move(address)), assignments_(std::move(assignments)), delete_(remove) {}

    Outcome Preview(ServerSession& session, std::vector<FieldChange>& changes,
                    std::string& why) override {
        const auto there = LocateAccount(session, address_);
        if (!there)
            return FailedWith(why, there.status());
        // Deleting an account that is not there counts as done; setting fields on one fails.
        if (!there.value()) {
            if (delete_)
                return Outcome::AlreadySo;
            why = "no account is reached by " + Latin1ToUtf8(address_) + " on this server";
            return Outcome::Failed;
        }
        old_ = *there.value();
        // A delete lists a single Removed entry and runs no save check.
        if (delete_) {
            changes.push_back(
                {FieldChange::Kind::Removed, AccountObjectName(address_), {}, {}, {}, false});
            return Outcome::WouldChange;
        }
        wanted_ = old_.record;
        if (const Status set = ApplyAccountAssignments(wanted_, assignments_); !set)
            return FailedWith(why, set);
        // The diff compares the old and wanted records field by field; passwords are then masked
        // so that no preview shows them.
        changes = DiffAccountRecords(address_, old_.record, wanted_);
        HidePasswords(changes);
        if (changes.empty())
            return Outcome::AlreadySo;
        const AccountCheckOutcome checked =
            CheckAccountSave(SaveRequest(wanted_, &old_, old_.domainIndex, old_.domain),
                             session.Copy().Settings(), session.Store());
        if (!checked.Passed()) {
            // A failed check leaves no changes listed, only the reason.
            changes.clear();
            why = CheckText(checked);
            return Outcome::Failed;
        }
        return Outcome::WouldChange;
    }

    Outcome Apply(ServerSession& session, std::string& why) override {
        // Written only while the position holds the record the preview read.
        const uint32_t expected = RecordFingerprint(old_.record.Bytes());
        const Status done =
            delete_ ? session.Store().DeleteAccount(old_.domainIndex, old_.position, expected)
                    : session.Store()
                          .SaveAccount(old_.domainIndex, wanted_, old_.position, expected)
                          .status();
        if (done)
            return Outcome::Changed;
        why = Latin1ToUtf8(done.message());
        // A stale-record refusal answers Refused; any other error answers Failed.
        return IsStaleRecordRefusal(done) ? Outcome::Refused : Outcome::Failed;
    }

private:
    std::string address_;
    std::vector<AccountAssignment> assignments_;
    bool delete_;
    LocatedAccount old_;
    TAccountRecord wanted_;
};

// --- domains --------------------------------------------------------------------

struct DomainAssignment {
    // Set by FindDomainConfigField; MakeDomainAdd keeps an assignment only when this was found.
    const DomainConfigField* field = nullptr;
    std::string value; // Latin-1
};

// Adds a domain with given settings. When a domain of that name already exists, the change is
// already so if each named field shows the given text, and fails otherwise; fields that are not
// named are not compared.
class DomainAdd final : public ServerChange {
public:
    DomainAdd(std::string name, std::vector<DomainAssignment> assignments)
        : name_(std::move(name)), assignments_(std::move(assignments)) {}

    Outcome Preview(ServerSession& session, std::vector<FieldChange>& changes,
                    std::string& why) override {
        Installation& copy = session.Copy();
        if (const auto index = copy.Domains().IndexOf(name_)) {
            TDomainConfig there = DefaultDomainConfig();
            if (const Status read = session.Store().ReadDomainConfig(*index, there); !read)
                return FailedWith(why, read);
            for (const DomainAssignment& assignment : assignments_)
                if (DomainConfigValueText(there, *assignment.field) != assignment.value) {
                    why = "a domain named " + Latin1ToUtf8(name_) +
                          " is there already, with other settings; nothing was changed";
                    return Outcome::Failed;
                }
            return Outcome::AlreadySo;
        }
        if (const Status fresh = CheckNewDomainName(copy.Domains(), name_); !fresh)
            return FailedWith(why, fresh);
        // The diff below starts from this config, so only fields the assignments changed are
        // listed after the Added entry.
        const TDomainConfig start = NewDomainConfig(copy);
        record_ = start;
        for (const DomainAssignment& assignment : assignments_)
            if (const Status set =
                    SetDomainConfigValueFromText(record_, *assignment.field, assignment.value);
                !set)
                return FailedWith(why, set);
        // The record is checked against the table's current count of domains.
        if (const Status valid = CheckDomainRecord(copy.Domains().Count(), record_); !valid)
            return FailedWith(why, valid);
        changes.push_back({FieldChange::Kind::Added, DomainObjectName(name_), {}, {}, {}, false});
        for (FieldChange& change : DiffDomainConfigs(name_, start, record_))
            changes.push_back(std::move(change));
        return Outcome::WouldChange;
    }

    Outcome Apply(ServerSession& session, std::string& why) override {
        // One command: the table, domain.cfg and the directory, or nothing.
        const Status added = session.Store().AddDomain(name_, record_, {});
        if (added)
            return Outcome::Changed;
        why = Latin1ToUtf8(added.message());
        // A refusal is recognised by the message ending in "exists already"; any other failure is
        // Failed.
        return added.message().ends_with("exists already") ? Outcome::Refused : Outcome::Failed;
    }

private:
    std::string name_;
    std::vector<DomainAssignment> assignments_;
    TDomainConfig record_;
};

} // namespace

// Lists each name once. An entry is included only when FindLineListFile returns that same entry,
// which leaves out files that take no line edits and later entries whose names match an earlier
// one.
std::vector<std::string> ListFileNames() {
    std::vector<std::string> names;
    for (const ListFileEntry& entry : ListFileEntries())
        if (FindLineListFile(entry.file) == &entry)
            names.emplace_back(entry.file);
    return names;
}

Status MakeListLineChange(std::string_view fileName, LineEdit edit, std::string_view line,
                          ChangeMaker& make) {
    const ListFileEntry* entry = FindLineListFile(fileName);
    if (!entry) {
        std::string known;
        for (const std::string& name : ListFileNames())
            known += (known.empty() ? "" : ", ") + name;
        return Status::Failure("no list file named \"" + std::string(fileName) + "\" (one of " +
                               known + ")");
    }
    const auto latin1 = Utf8ToLatin1(line);
    if (!latin1)
        return Status::Failure("a line takes Latin-1 characters only");
    // The three-character set is built with its length so that the NUL belongs to it. An empty
    // line, or one holding CR, LF or NUL, is refused.
    if (latin1->empty() || latin1->find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
        return Status::Failure("a line is one line of text, not empty");
    // The lambda keeps the entry pointer and a copy of the Latin-1 text, so each call builds a
    // change of its own.
    make = [entry, edit, text = *latin1] {
        return std::make_unique<ListLineChange>(*entry, edit, text);
    };
    return Status::Ok();
}

Status MakeFilterChange(std::string_view document, ChangeMaker& make,
                        std::vector<std::string>* titles) {
    std::vector<policy::ExchangedFilter> filters = policy::ReadFilterDocument(document);
    // A document that yields no filter is an error, not an empty change.
    if (filters.empty())
        return Status::Failure("the document holds no content filter");
    // Titles are returned, converted to UTF-8, only when the caller asks for them.
    if (titles)
        for (const policy::ExchangedFilter& filter : filters)
            titles->push_back(Latin1ToUtf8(filter.record.Title()));
    make = [filters] {
        return std::make_unique<FilterChange>(filters);
    };
    return Status::Ok();
}

Status MakeAccountAdd(std::string_view domain, AccountKind kind,
                      const std::vector<std::string>& assignments, ChangeMaker& make) {
    const auto name = Utf8ToLatin1(domain);
    if (!name)
        return Status::Failure("a domain name takes Latin-1 characters only");
    std::vector<AccountAssignment> parsed;
    if (const Status ok = ParseAccountAssignments(assignments, parsed); !ok)
        return ok;
    // Trying the assignments on a blank record of the kind catches unknown fields and bad values
    // before any server is reached.
    TAccountRecord scratch;
    scratch.SetKindOf(kind);
    if (const Status ok = ApplyAccountAssignments(scratch, parsed); !ok)
        return ok;
    // An alias is required because the address is built from its first part.
    if (Trim(FirstPart(scratch.Alias())).empty())
        return Status::Failure("a new account needs Alias=...");
    make = [domain = *name, kind, parsed] {
        return std::make_unique<AccountAdd>(domain, kind, parsed);
    };
    return Status::Ok();
}

Status MakeAccountSet(std::string_view address, const std::vector<std::string>& assignments,
                      ChangeMaker& make) {
    const auto latin1 = Utf8ToLatin1(address);
    if (!latin1 || latin1->empty())
        return Status::Failure("an address takes Latin-1 characters only");
    if (assignments.empty())
        return Status::Failure("name at least one FIELD=VALUE");
    std::vector<AccountAssignment> parsed;
    if (const Status ok = ParseAccountAssignments(assignments, parsed); !ok)
        return ok;
    // The kind is the server's to tell; a name no kind has is wrong everywhere.
    for (const AccountAssignment& assignment : parsed) {
        bool known = false;
        // Kinds are taken as numbered from 0 up to Unknown, and a name is known if any of them has
        // it. Values are tried only in Preview, against the server's record.
        for (int k = 0; k < static_cast<int>(AccountKind::Unknown) && !known; ++k)
            known = FindAccountField(static_cast<AccountKind>(k), assignment.name) != nullptr;
        if (!known)
            return Status::Failure("no account field named \"" + assignment.name + "\"");
    }
    make = [address = *latin1, parsed] {
        return std::make_unique<AccountSet>(address, parsed, false);
    };
    return Status::Ok();
}

Status MakeAccountDelete(std::string_view address, ChangeMaker& make) {
    const auto latin1 = Utf8ToLatin1(address);
    if (!latin1 || latin1->empty())
        return Status::Failure("an address takes Latin-1 characters only");
    // A delete is an AccountSet with no assignments and with remove set.
    make = [address = *latin1] {
        return std::make_unique<AccountSet>(address, std::vector<AccountAssignment>{}, true);
    };
    return Status::Ok();
}

Status MakeDomainAdd(std::string_view name, const std::vector<std::string>& assignments,
                     ChangeMaker& make) {
    const auto latin1 = Utf8ToLatin1(name);
    if (!latin1)
        return Status::Failure("a domain name takes Latin-1 characters only");
    if (const Status ok = CheckDomainName(*latin1); !ok)
        return Status::Failure(Latin1ToUtf8(ok.message()));
    std::vector<DomainAssignment> parsed;
    // Each value is tried on a default config so a bad value fails here; this scratch config
    // serves only that check.
    TDomainConfig scratch = DefaultDomainConfig();
    for (const std::string& arg : assignments) {
        std::string field;
        DomainAssignment assignment;
        if (const Status split = SplitAssignment(arg, field, assignment.value); !split)
            return split;
        assignment.field = FindDomainConfigField(field);
        if (!assignment.field)
            return Status::Failure("no domain field named \"" + field + "\"");
        if (const Status set =
                SetDomainConfigValueFromText(scratch, *assignment.field, assignment.value);
            !set)
            return Status::Failure(Latin1ToUtf8(set.message()));
        // The field pointer and the Latin-1 value go into the change; the field's name text is not
        // kept.
        parsed.push_back(assignment);
    }
    make = [domain = *latin1, parsed] {
        return std::make_unique<DomainAdd>(domain, parsed);
    };
    return Status::Ok();
}

namespace {

// "user", "mailing-list", ... or the kind's name as the editors show it.
std::optional<AccountKind> ParseAccountKind(const std::string& word) {
    // Example: a kind whose name is "Mailing List" matches "mailing list" and "mailing-list", in
    // any case of the given word.
    const std::string lower = LowerCase(word);
    for (int k = 0; k < static_cast<int>(AccountKind::Unknown); ++k) {
        const auto kind = static_cast<AccountKind>(k);
        std::string name = LowerCase(AccountKindName(kind));
        if (lower == name)
            return kind;
        for (char& c : name)
            c = c == ' ' ? '-' : c;
        if (lower == name)
            return kind;
    }
    return std::nullopt;
}

} // namespace

Status ParseChange(const std::vector<std::string>& words, ChangeMaker& make, bool* passwordGiven) {
    // Words that start with FIELD=VALUE are read as settings set; the recursion ends because the
    // new first word has no '='.
    if (!words.empty() && words[0].find('=') != std::string::npos) {
        std::vector<std::string> longer = {"settings", "set"};
        longer.insert(longer.end(), words.begin(), words.end());
        return ParseChange(longer, make, passwordGiven);
    }
    const Status usage = Status::Failure(
        "the change is settings set, list add|remove, filter import, account add|set|delete or "
        "domain add");
    if (words.size() < 2)
        return usage;
    const std::string& kind = words[0];
    const std::string& verb = words[1];
    // Copies the words from index `first` on. The counts are checked before each use, so `first`
    // never passes the end.
    const auto from = [&words](std::size_t first) {
        return std::vector<std::string>(words.begin() + static_cast<std::ptrdiff_t>(first),
                                        words.end());
    };
    // Set only for account changes: true when any word from the third on names Password, by
    // SameText, before its '='.
    if (passwordGiven && kind == "account") {
        *passwordGiven = false;
        for (const std::string& word : from(2))
            if (word.find('=') != std::string::npos &&
                SameText(word.substr(0, word.find('=')), "Password"))
                *passwordGiven = true;
    }
    if (kind == "settings" && verb == "set") {
        std::vector<SettingsAssignment> assignments;
        if (Status parsed = ParseSettingsAssignments(from(2), assignments); !parsed)
            return parsed;
        // The settings are parsed once here, and each call of make builds a change from that
        // parsed copy.
        make = [assignments] {
            return MakeSettingsChange(assignments);
        };
        return Status::Ok();
    }
    if (kind == "list" && (verb == "add" || verb == "remove")) {
        if (words.size() != 4)
            return Status::Failure("list " + verb + " takes FILE and one LINE");
        return MakeListLineChange(words[2], verb == "add" ? LineEdit::Add : LineEdit::Remove,
                                  words[3], make);
    }
    if (kind == "filter" && verb == "import") {
        if (words.size() != 3)
            return Status::Failure("filter import takes FILE.xml");
        // The file is read with XmlMaxFileBytes as its limit, and a failed read names the file.
        const auto bytes = ReadFileBytes(words[2], XmlMaxFileBytes);
        if (!bytes)
            return Status::Failure("cannot read " + words[2]);
        return MakeFilterChange(*bytes, make);
    }
    if (kind == "account" && verb == "add") {
        // At least five words: the kind, the verb, the domain, the account kind and one
        // assignment, which must give the Alias that MakeAccountAdd requires.
        if (words.size() < 5)
            return Status::Failure("account add takes DOMAIN KIND Alias=... [FIELD=VALUE...]");
        const auto accountKind = ParseAccountKind(words[3]);
        if (!accountKind)
            return Status::Failure("unknown account kind \"" + words[3] + "\"");
        return MakeAccountAdd(words[2], *accountKind, from(4), make);
    }
    if (kind == "account" && verb == "set") {
        if (words.size() < 4)
            return Status::Failure("account set takes ADDRESS FIELD=VALUE...");
        return MakeAccountSet(words[2], from(3), make);
    }
    if (kind == "account" && verb == "delete") {
        if (words.size() != 3)
            return Status::Failure("account delete takes ADDRESS");
        return MakeAccountDelete(words[2], make);
    }
    // A domain may be added with no assignments at all.
    if (kind == "domain" && verb == "add") {
        if (words.size() < 3)
            return Status::Failure("domain add takes NAME [FIELD=VALUE...]");
        return MakeDomainAdd(words[2], from(3), make);
    }
    return usage;
}

} // namespace kestrova::fleet
