#pragma once
// The log database dialog's tools over the account database library: test a
// connection text, create or drop the log tables. The library's own
// connection is remembered when the tools open and given back when they
// close, so trying a text here never changes what the store uses.

#include <string>
#include <string_view>

namespace kestrova {

class AccountDatabaseLibrary;
class Notifier;

namespace LogDatabaseText {
inline constexpr std::string_view TestSuccessful = "ODBC connection test successful.";
inline constexpr std::string_view CreationSuccessful = "Table creation successful.";
inline constexpr std::string_view RemovalSuccessful = "Table removal successful.";
inline constexpr std::string_view AreYouSure = "Are you sure?";
} // namespace LogDatabaseText

class LogDatabaseTools {
public:
    explicit LogDatabaseTools(AccountDatabaseLibrary& library);
    ~LogDatabaseTools() { Close(); }
    LogDatabaseTools(const LogDatabaseTools&) = delete;
    LogDatabaseTools& operator=(const LogDatabaseTools&) = delete;

    // Loads the library (when it can be) and remembers its connection text.
    void Open();
    // Gives the library back the connection it had at Open; nothing when it
    // was not open.
    void Close();

    // "&Test Connection": the result as a message ("ODBC library error."
    // when the library cannot be loaded).
    void TestConnection(Notifier& notifier, std::string_view connection);
    // "Create Tables" (create) and "Drop Tables": a silent test first (a
    // failure is shown and ends it), the text handed to the library, the
    // question, then the work and its result.
    void ChangeTables(Notifier& notifier, std::string_view connection, bool create);

private:
    bool Loaded(Notifier& notifier);

    AccountDatabaseLibrary& library_;
    bool open_ = false;
    std::string remembered_;
};

} // namespace kestrova
