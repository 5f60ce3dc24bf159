/*
 * Loads the account database library with dlopen and resolves every function of its interface,
 * keeping the handle and the function table in one process-wide instance guarded by a mutex.
 * DBText converts between strings and the library's length-prefixed short strings. Callers build a
 * DatabaseSession for each call: it may take the database store lock, then keeps the instance only
 * if it is loaded, and turns the library's error text into a Status or an optional message.
 * LoadDatabaseLibrary loads the library and passes the installation's connection, login and
 * config-path settings to it.
 */
#include "store/database/AccountDatabaseLibrary.h"

#include "platform/Host.h"
#include "store/install/Installation.h"
#include "store/settings/SettingsFields.h"
#include "support/OdbcDriverPolicy.h"
#include "support/PathForm.h"
#include "support/Strings.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>

namespace kestrova {

DBText::DBText(std::string_view text) {
    // Longer text is cut to 255 characters: a 300-character text gives length byte 255.
    const std::size_t n = std::min<std::size_t>(text.size(), bytes_.size() - 1);
    bytes_[0] = static_cast<uint8_t>(n);
    std::memcpy(bytes_.data() + 1, text.data(), n);
}

std::string DBText::Text() const {
    // Only as many bytes as the length byte gives are read; the rest of the buffer is ignored.
    return std::string(reinterpret_cast<const char*>(bytes_.data() + 1), bytes_[0]);
}

AccountDatabaseLibrary& AccountDatabaseLibrary::Instance() {
    // A function-local static, built on the first call and shared by every caller.
    static AccountDatabaseLibrary library;
    return library;
}

std::string AccountDatabaseLibrary::LibraryPath() const {
    std::lock_guard lock(mutex_);
    // The path is chosen in order: an explicit path, then a non-empty KESTROVA_ACCOUNTDB_LIBRARY
    // variable, then the file in the executable's directory.
    if (!overridePath_.empty())
        return overridePath_;
    if (const char* env = std::getenv("KESTROVA_ACCOUNTDB_LIBRARY"); env && *env)
        return env;
    return platform::ExecutableDirectory() + accountdb::LibraryFileName;
}

void AccountDatabaseLibrary::SetLibraryPath(std::string path) {
    std::lock_guard lock(mutex_);
    overridePath_ = std::move(path);
}

bool AccountDatabaseLibrary::IsLoaded() const {
    std::lock_guard lock(mutex_);
    return handle_ != nullptr;
}

bool AccountDatabaseLibrary::Load() {
    std::lock_guard lock(mutex_);
    // An already loaded library is kept, and the path is not looked at again.
    if (handle_)
        return true;
    const std::string path = LibraryPath();
    // RTLD_NOW resolves every symbol now, so an unresolved dependency fails here and not at the
    // first call; RTLD_LOCAL keeps the library's symbols out of the global namespace.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        loadFailure_ = "cannot load the account database library " + path + ": " +
                       (why ? why : "unknown reason");
        return false;
    }
    Functions functions;
    std::string missing;
#define KESTROVA_ACCOUNTDB_LOOKUP(ret, name, params)                                               \
    functions.name = reinterpret_cast<ret(*) params>(::dlsym(handle, #name));                      \
    if (!functions.name)                                                                           \
        missing += (missing.empty() ? "" : ", ") + std::string(#name);
    // Each required function that is absent adds its name to `missing`, separated by commas, for
    // example "DBGetUsers, DBNextUser".
    KESTROVA_ACCOUNTDB_FUNCTIONS(KESTROVA_ACCOUNTDB_LOOKUP)
#undef KESTROVA_ACCOUNTDB_LOOKUP
    // Optional: the conversion writes one account at a time without them.
#define KESTROVA_ACCOUNTDB_OPTIONAL(ret, name, params)                                             \
    functions.name = reinterpret_cast<ret(*) params>(::dlsym(handle, #name));
    KESTROVA_ACCOUNTDB_BULK_FUNCTIONS(KESTROVA_ACCOUNTDB_OPTIONAL)
#undef KESTROVA_ACCOUNTDB_OPTIONAL
    if (!missing.empty()) {
        ::dlclose(handle);
        // One missing required function rejects the whole library: the handle is closed and
        // handle_ stays null.
        loadFailure_ = "the account database library " + path + " lacks " + missing;
        return false;
    }
    // The handle and the table are stored only after every check has passed, so a half-loaded
    // library is never visible.
    handle_ = handle;
    functions_ = functions;
    loadFailure_.clear();
    return true;
}

void AccountDatabaseLibrary::Unload() {
    std::lock_guard lock(mutex_);
    if (!handle_)
        return;
    // The library's connection is ended while its code is still mapped.
    functions_.DBDoneConnection();
    ::dlclose(handle_);
    handle_ = nullptr;
    // The table is cleared so that no pointer into the unloaded library remains.
    functions_ = Functions{};
}

std::string AccountDatabaseLibrary::ErrorString() const {
    std::lock_guard lock(mutex_);
    if (!handle_)
        return std::string(DatabaseLibraryMissingMessage);
    DBText text;
    functions_.DBGetErrorString(text.Buffer());
    // Unlike LastError, an empty text is replaced here by a general message, so a Failure status
    // always carries words.
    if (text.Text().empty())
        return "The account database library reported a failure without giving a reason.";
    return text.Text();
}

// alwaysLock takes the lock whatever the setting says; LoadDatabaseLibrary passes true.
DatabaseSession::DatabaseSession(const Installation& installation, bool alwaysLock)
    : DatabaseSession(alwaysLock || installation.DatabaseLockRequired()) {}

DatabaseSession::DatabaseSession(bool lock) {
    // The lock is taken before the library is checked and is kept in lock_ for as long as the
    // session exists.
    if (lock)
        lock_ = TakeStoreLock(StoreLock::Database);
    AccountDatabaseLibrary& library = AccountDatabaseLibrary::Instance();
    // library_ stays null when the library is not loaded; Failure and LastError then report the
    // missing-library text.
    if (library.IsLoaded())
        library_ = &library;
}

// "ODBC library error." with the reason, for the administrator's log.
std::string MissingLibraryText() {
    const std::string& why = AccountDatabaseLibrary::Instance().LoadFailure();
    // The reason, such as the dlopen message, goes in parentheses after the fixed message.
    return std::string(DatabaseLibraryMissingMessage) + " (" +
           (why.empty() ? std::string("the account database library is not loaded") : why) + ")";
}

Status DatabaseSession::Failure() const {
    if (!library_)
        return Status::Failure(MissingLibraryText());
    return Status::Failure(library_->ErrorString());
}

std::optional<std::string> DatabaseSession::LastError() const {
    // A missing library counts as an error, so no caller can mistake it for "not found".
    if (!library_)
        return MissingLibraryText();
    DBText text;
    library_->Fn().DBGetErrorString(text.Buffer());
    if (text.Text().empty())
        return std::nullopt;
    return text.Text();
}

Status CheckDatabaseConnection(const Installation& installation, std::string_view connection) {
    // The forbidden places are the config directory, the program directory and, when it is set,
    // the mail directory.
    const std::string program = IncludeBackslash(installation.Paths().ProgramDir, true, true);
    const std::string config = ToHostPath(installation.Paths().ConfigDir);
    std::vector<std::string> forbidden = {config, ToHostPath(program)};
    const std::string mail = installation.Settings().Text(SettingsText::MailDirectory);
    if (!mail.empty())
        forbidden.push_back(ToHostPath(ResolveStoredPath(program, ToStoredPath(mail))));
    return OdbcDriverPolicy::CheckSetting(
        connection, OdbcDriverPolicy::SystemPlaces(config, std::move(forbidden)));
}

namespace {

constexpr uint8_t kDatabaseStorageType = 2; // the accounts live in the account database

// The connection text with the SQLite driver's "NoCreat=1" added when it is
// a driver connection string of that driver: the driver then reports a
// database file that is missing instead of making an empty one.
std::string ExistingDatabaseOnly(std::string connection) {
    // Only a driver connection string of the SQLite driver: "DRIVER=...;".
    const std::string lower = LowerCase(connection);
    const std::size_t driver = lower.find("driver=");
    if (driver == std::string::npos)
        return connection;
    const std::size_t end = lower.find(';', driver);
    // The name runs from "driver=" to the next semicolon or to the end;
    // "DRIVER=SQLite3;Database=a.db" gives "driver=sqlite3".
    const std::string name = lower.substr(driver, end == std::string::npos ? end : end - driver);
    // A "nocreat" anywhere in the text leaves it unchanged, so the option is never added twice.
    if (name.find("sqlite") == std::string::npos || lower.find("nocreat") != std::string::npos)
        return connection;
    // "Database=a.db" becomes "Database=a.db;" before "NoCreat=1" is appended.
    if (!connection.empty() && connection.back() != ';')
        connection += ';';
    return connection + "NoCreat=1";
}

} // namespace

void LoadDatabaseLibrary(Installation& installation) {
    // The flag is cleared first, so it is false also when the library fails to load.
    installation.Domains().SetFilledFromDatabase(false);
    AccountDatabaseLibrary& library = AccountDatabaseLibrary::Instance();
    // A failed load leaves its reason for MissingLibraryText and configures nothing.
    if (!library.Load())
        return;
    const TServerSettings& s = installation.Settings();
    // The session always locks, whatever the installation's lock setting is.
    DatabaseSession session(installation, true);
    const auto& fn = session.Fn();
    // Where the accounts are in the database, a database file that is gone
    // is reported by the driver, never made again empty.
    std::string connection = s.Text(SettingsText::ConnectionEdit);
    // Only in storage type 2 is a missing database file reported instead of being created.
    if (s.AccountStorageType() == kDatabaseStorageType)
        connection = ExistingDatabaseOnly(std::move(connection));
    fn.DBSetConnection(DBText(connection).In());
    fn.DBSetEmailLogin(s.IsOn(SettingsNumber::EmailLogin) ? 1 : 0);
    fn.DBSetPasswordEncryption(s.IsOn(SettingsNumber::ODBCPasswordEncryption) ? 1 : 0);
    fn.DBSetConfigPath(DBText(ToHostPath(installation.Paths().ConfigDir)).In());
}

} // namespace kestrova
