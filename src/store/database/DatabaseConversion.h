#pragma once
// The database tasks of the database settings: test the connection, create
// and drop the tables and indexes, and convert the domains and accounts from
// the files to the database and back.
//
// Every task first loads the account database library and tests the given
// connection text (DBCheckConnection), then makes it the library's
// connection (DBSetConnection) and, except for the test itself, asks
// "Are you sure?" through `ask`. Conversions keep every record byte for byte.

#include "store/install/WriteTarget.h"

#include <functional>
#include <string>
#include <string_view>

namespace kestrova {

class Installation;

enum class DatabaseTask {
    TestConnection,
    CreateTables,
    CreateIndexes,
    DropTables,
    DropIndexes,
    ConvertToDatabase,
    ConvertToFiles,
};

inline constexpr std::string_view AreYouSureQuestion = "Are you sure?";
inline constexpr std::string_view ConversionErrorMessage = "Conversion error.";
inline constexpr std::string_view DatabaseNotEmptyMessage =
    "There are already some records in the database. Conversion To ODBC is possible only to an "
    "empty database.";
inline constexpr std::string_view ConvertNowQuestion =
    "Table creation successful.\r\n\r\nIt is recommended that you convert your current domains "
    "and users to the newly created database. Would you like to do that now?";

struct DatabaseTaskResult {
    bool ok = false;
    // The administrator answered No (message empty), or cancelled a running
    // conversion (message ConversionCancelledMessage).
    bool cancelled = false;
    // The message the administrator sees: the task's success message, the
    // library's explanation of a failure, "ODBC library error." or
    // "Conversion error.".
    std::string message;
    // For a failed conversion: what failed, in words.
    std::string detail;
};

// Yes (true) or No to a question.
using DatabaseQuestion = std::function<bool(std::string_view question)>;

// A conversion's progress: the accounts done and the accounts in all (0 while
// it is not known). Called often (every few hundred accounts, and at the
// end); answering false cancels the conversion.
using DatabaseProgress = std::function<bool(int64_t done, int64_t total)>;

// The message of a conversion that was cancelled through its progress.
inline constexpr std::string_view ConversionCancelledMessage =
    "The conversion was cancelled; nothing was changed.";

// The success message of a task.
std::string_view DatabaseTaskSuccessMessage(DatabaseTask task);

// Runs a task with `connection` (the text of the database settings). After
// Create Tables with domains in the table, ConvertNowQuestion is asked and Yes
// runs Convert To ODBC without asking again. The storage type is switched
// only for the time of a conversion. A conversion reports to `progress` and
// stops when it answers false; a stopped or failed conversion into the
// database leaves the database empty, and one into the files leaves every
// account file as it was.
DatabaseTaskResult RunDatabaseTask(const WriteTarget& target, DatabaseTask task,
                                   std::string_view connection, const DatabaseQuestion& ask,
                                   const DatabaseProgress& progress = {});

} // namespace kestrova
