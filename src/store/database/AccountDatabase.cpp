/*
 * Implements the database-mode account calls by wrapping each library function in a
 * DatabaseSession, which takes the store lock when required and tells whether the library is
 * loaded. Each call checks Usable first. It turns a false or negative result into a Status, and
 * treats an empty library error as "not found" rather than as a failure. A listing hands a
 * DatabaseListingSource to AccountListing, which then opens a fresh session for each Next and
 * Close, so the lock is held per call rather than for the whole listing.
 */
#include "store/database/AccountDatabase.h"

#include "store/database/AccountDatabaseLibrary.h"
#include "store/install/Installation.h"
#include "store/install/InstallationLock.h"

#include <memory>
#include <string>

namespace kestrova {

namespace {

// A listing of the database: DBNextUser fills the cursor block itself.
class DatabaseListingSource : public AccountListing::Source {
public:
    // No Installation is kept, so whether to lock is copied in once, when the listing opens.
    explicit DatabaseListingSource(bool lock) : lock_(lock) {}

    bool Next(TAccountCursor& cursor) override {
        // A new session for every record: any lock is taken and released within this one call.
        DatabaseSession db(lock_);
        if (!db.Usable()) {
            // The library can be unloaded between two calls of one listing; the listing then ends
            // as a failure.
            failure_ = MissingLibraryText();
            return false;
        }
        // A result of 0 from DBNextUser counts as a record read into the cursor block; any other
        // result ends the listing.
        if (db.Fn().DBNextUser(cursor.Data()) == 0)
            return true;
        // With no error text this is the end of the records, and failure_ stays empty.
        if (auto error = db.LastError())
            failure_ = *error;
        return false;
    }

    void Close(TAccountCursor& cursor) override {
        DatabaseSession db(lock_);
        // When the library is not loaded, nothing is handed back to it.
        if (db.Usable())
            db.Fn().DBDoneUsers(cursor.Data());
    }

    std::string FailureMessage() const override { return failure_; }

private:
    bool lock_;
    std::string failure_;
};

// The texts the library takes are at most 255 characters; a longer one would
// be cut and so mean something else.
Status CheckLength(std::string_view what, std::string_view text) {
    // DBStringSize is 256 and one byte holds the length, so 255 characters pass and 256 are
    // refused; DBText would otherwise cut the text silently.
    if (text.size() > accountdb::DBStringSize - 1)
        return Status::Failure(std::string(what) + " is longer than 255 characters");
    return Status::Ok();
}

} // namespace

Status DatabaseOpenAccounts(Installation& installation, std::string_view domain,
                            AccountListing& listing, const AccountListingOptions& options) {
    // The length is checked before a session is opened, so a refusal takes no lock.
    if (Status ok = CheckLength("the search condition", options.filter); !ok)
        return ok;
    DatabaseSession db(installation);
    if (!db.Usable())
        return db.Failure();
    // The previous source's DBDoneUsers runs before DBInitUsers overwrites the same cursor block.
    listing.Close();
    TAccountCursor& cursor = listing.Cursor();
    // The option byte is placed in the block before DBInitUsers so that the library sees it.
    cursor.SetOption(options.option);
    if (!db.Fn().DBInitUsers(DBText(domain).In(), cursor.Data(), -1, options.skip,
                             DBText(options.filter).In()))
        return db.Failure();
    // The domain and total are read back from the block DBInitUsers filled, so the listing reports
    // them as the library wrote them; the position restarts at -1.
    listing.Start(std::make_unique<DatabaseListingSource>(installation.DatabaseLockRequired()),
                  cursor.DomainName(), cursor.Total(), -1, options.option);
    return Status::Ok();
}

Status DatabaseFindAccount(Installation& installation, std::string_view localPart,
                           std::string_view domain, std::optional<TAccountRecord>& found) {
    found.reset();
    const std::string address = std::string(localPart) + "@" + std::string(domain);
    if (Status ok = CheckLength("the address", address); !ok)
        return ok;
    DatabaseSession db(installation);
    if (!db.Usable())
        return db.Failure();
    TAccountRecord record;
    if (db.Fn().DBGetLocalUser(DBText(address).In(), record.Data())) {
        found = record;
        return Status::Ok();
    }
    // A miss with no error text is a normal "no such account": found stays empty and the result is
    // Ok.
    if (auto error = db.LastError())
        return Status::Failure(*error);
    return Status::Ok();
}

Status DatabaseFindAccountPosition(Installation& installation, std::string_view domain,
                                   std::string_view aliases, std::optional<int32_t>& position) {
    position.reset();
    if (Status ok = CheckLength("the alias list", aliases); !ok)
        return ok;
    DatabaseSession db(installation);
    if (!db.Usable())
        return db.Failure();
    const int32_t at = db.Fn().DBGetUsersIndex(DBText(domain).In(), DBText(aliases).In());
    // A negative index is either "not found" or a failure; the error text decides which.
    if (at >= 0) {
        position = at;
        return Status::Ok();
    }
    if (auto error = db.LastError())
        return Status::Failure(*error);
    return Status::Ok();
}

Status DatabaseSaveAccount(Installation& installation, std::string_view domain,
                           const TAccountRecord& record, int32_t position, int32_t& savedAt) {
    {
        // The braces end this session, and its lock, before DatabaseFindAccountPosition opens a
        // session of its own.
        DatabaseSession db(installation);
        if (!db.Usable())
            return db.Failure();
        if (!db.Fn().DBSaveUsers(DBText(domain).In(), record.Data(), position))
            return db.Failure();
    }
    // An existing position is kept as it is; only an appended record (-1) needs a lookup.
    if (position != -1) {
        savedAt = position;
        return Status::Ok();
    }
    // A new record's position is found by its alias, as the store finds it
    // after every first save.
    std::optional<int32_t> found;
    if (Status status = DatabaseFindAccountPosition(installation, domain, record.Alias(), found);
        !status)
        return status;
    // A record that the alias lookup does not find gives -1, with an Ok status.
    savedAt = found.value_or(-1);
    return Status::Ok();
}

Status DatabaseDeleteAccount(Installation& installation, std::string_view domain, int32_t position,
                             TAccountRecord& removed) {
    DatabaseSession db(installation);
    if (!db.Usable())
        return db.Failure();
    // Reading the record first also proves that the position belongs to this
    // domain: the library deletes by position alone.
    if (!db.Fn().DBGetUsers(DBText(domain).In(), removed.Data(), position))
        return db.Failure();
    // Reached only after DBGetUsers found the record in this domain, so `removed` holds what is
    // deleted.
    if (!db.Fn().DBDeleteUsers(position))
        return db.Failure();
    return Status::Ok();
}

Status DatabaseReadAccountAt(Installation& installation, std::string_view domain, int32_t position,
                             std::optional<TAccountRecord>& record) {
    record.reset();
    DatabaseSession db(installation);
    if (!db.Usable())
        return db.Failure();
    TAccountRecord current;
    // A negative position never reaches the library, and a failed read is reported as "no record",
    // not as an error.
    if (position >= 0 && db.Fn().DBGetUsers(DBText(domain).In(), current.Data(), position))
        record = current;
    return Status::Ok();
}

Status DatabaseCheckAccountAt(Installation& installation, std::string_view domain, int32_t position,
                              uint32_t expected) {
    DatabaseSession db(installation);
    if (!db.Usable())
        return db.Failure();
    TAccountRecord current;
    // A missing record and a changed record give the same stale-account refusal.
    if (!db.Fn().DBGetUsers(DBText(domain).In(), current.Data(), position) ||
        RecordFingerprint(current.Bytes()) != expected)
        return Status::Failure(std::string(StaleAccountMessage));
    return Status::Ok();
}

Status DatabaseIsAliasFree(Installation& installation, std::string_view domain,
                           std::string_view aliases, bool& isFree) {
    if (Status ok = CheckLength("the alias list", aliases); !ok)
        return ok;
    DatabaseSession db(installation);
    if (!db.Usable())
        return db.Failure();
    // A nonzero result means free; when it is not free, the error text tells "taken" apart from a
    // failure.
    isFree = db.Fn().DBCheckNewAlias(DBText(domain).In(), DBText(aliases).In()) != 0;
    if (!isFree) {
        if (auto error = db.LastError())
            return Status::Failure(*error);
    }
    return Status::Ok();
}

Status DatabaseMailboxPasswordClash(Installation& installation, std::string_view user,
                                    std::string_view password, std::string_view aliases,
                                    bool primaryHasBindings, std::string_view domain, bool& clash) {
    DatabaseSession db(installation);
    if (!db.Usable())
        return db.Failure();
    // A nonzero result means a clash; the bool is passed to the library as 1 or 0.
    clash =
        db.Fn().DBCheckForMailbox(DBText(user).In(), DBText(password).In(), DBText(aliases).In(),
                                  primaryHasBindings ? 1 : 0, DBText(domain).In()) != 0;
    if (!clash) {
        if (auto error = db.LastError())
            return Status::Failure(*error);
    }
    return Status::Ok();
}

Status DatabaseAuthenticate(Installation& installation, std::string_view login,
                            std::string_view password, std::string_view connectingAddress,
                            std::optional<TAccountRecord>& record, std::string& domain) {
    record.reset();
    DatabaseSession db(installation);
    if (!db.Usable())
        return db.Failure();
    TAccountRecord found;
    DBText domainName;
    // domainName is a full DBStringSize buffer into which the library writes the account's domain
    // as a short string.
    if (db.Fn().DBGetMailBoxUser(accountdb::PlainPasswordMethod, DBText(login).In(),
                                 DBText(password).In(), 0, DBText(connectingAddress).In(),
                                 found.Data(), domainName.Buffer())) {
        record = found;
        // `domain` is written only on success and is left as it was otherwise.
        domain = domainName.Text();
        return Status::Ok();
    }
    if (auto error = db.LastError())
        return Status::Failure(*error);
    return Status::Ok();
}

} // namespace kestrova
