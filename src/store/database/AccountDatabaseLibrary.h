#pragma once
// The binding to the account database library (libkestrova_accountdb.so):
// loaded once by file name from the program directory (or from the file an
// override names), its DB* functions looked up by name, and kept loaded until
// the process ends or Unload() is called. While it is not loaded, every
// database branch of the store fails with "ODBC library error.".
//
// Calls go through DatabaseSession, which takes store lock 5 when the
// installation asks for serialised library calls (MultiThreadODBC).

#include "store/database/AccountDatabaseApi.h"
#include "support/LockTable.h"
#include "support/Status.h"

#include <array>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova {

class Installation;

// The message for a library that is missing or lacks a function.
inline constexpr std::string_view DatabaseLibraryMissingMessage = "ODBC library error.";
// That message with the reason in parentheses.
std::string MissingLibraryText();

// A short string for the library: length byte, then up to 255 characters.
class DBText {
public:
    DBText() = default;
    explicit DBText(std::string_view text);
    const uint8_t* In() const { return bytes_.data(); }
    uint8_t* Buffer() { return bytes_.data(); }
    std::string Text() const;

private:
    std::array<uint8_t, accountdb::DBStringSize> bytes_{};
};

class AccountDatabaseLibrary {
public:
    struct Functions {
#define KESTROVA_ACCOUNTDB_POINTER(ret, name, params) ret(*name) params = nullptr;
        KESTROVA_ACCOUNTDB_FUNCTIONS(KESTROVA_ACCOUNTDB_POINTER)
        // Null when the library has no bulk loading.
        KESTROVA_ACCOUNTDB_BULK_FUNCTIONS(KESTROVA_ACCOUNTDB_POINTER)
#undef KESTROVA_ACCOUNTDB_POINTER
    };

    // The one library of the process.
    static AccountDatabaseLibrary& Instance();

    // Where the library is loaded from: the override when one is set (also
    // the environment's KESTROVA_ACCOUNTDB_LIBRARY), else the program directory.
    std::string LibraryPath() const;
    // Names another file for the next load (empty: the default again).
    void SetLibraryPath(std::string path);

    // Loads the library unless it is loaded; false when it cannot be (the
    // reason is in LoadFailure()).
    bool Load();
    bool IsLoaded() const;
    const std::string& LoadFailure() const {
        return loadFailure_;
    }
    // DBDoneConnection, then unloads.
    void Unload();

    const Functions& Fn() const {
        return functions_;
    }
    // DBGetErrorString, or a general text when the library gave none.
    std::string ErrorString() const;

private:
    AccountDatabaseLibrary() = default;
    mutable std::recursive_mutex mutex_;
    void* handle_ = nullptr;
    Functions functions_;
    std::string overridePath_;
    std::string loadFailure_;
};

// One stretch of library calls: the library (loaded, or the session is not
// usable) and store lock 5 while the installation asks for it.
class DatabaseSession {
public:
    explicit DatabaseSession(const Installation& installation, bool alwaysLock = false);
    // For calls made without the installation at hand (a listing's reads).
    explicit DatabaseSession(bool lock);
    bool Usable() const { return library_ != nullptr; }
    const AccountDatabaseLibrary::Functions& Fn() const { return library_->Fn(); }
    // "ODBC library error." (with the reason in parentheses) when the
    // library is missing; otherwise the library's explanation of its last
    // failure.
    Status Failure() const;
    // The library's last failure, when it reported one.
    std::optional<std::string> LastError() const;

private:
    std::unique_lock<std::recursive_mutex> lock_;
    AccountDatabaseLibrary* library_ = nullptr;
};

// Whether the connection text (the settings' ConnectionEdit) names an ODBC
// driver this installation may load: one registered in the system's driver
// list or a file in a system library directory outside the installation's
// directories. The failure is one line that names the driver. A data source
// that is not defined yet is let through (the connection reports it).
Status CheckDatabaseConnection(const Installation& installation, std::string_view connection);

// The settings load's step: loads the library and hands it the connection
// text, the e-mail login flag, the password protection flag and the
// configuration directory; marks the domain list as to be read again from the
// database. Installed as the loadDatabaseLibrary hook.
void LoadDatabaseLibrary(Installation& installation);

} // namespace kestrova
