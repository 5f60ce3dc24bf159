#pragma once
// The C interface of the account database library (libkestrova_accountdb.so),
// which the store loads at run time from the program directory and calls in
// the database storage mode.
//
// Strings travel as short strings: a length byte followed by up to 255
// characters (8-bit Latin-1), in a buffer of DBStringSize bytes; a buffer the
// library fills is always DBStringSize bytes. Records are the store's fixed
// records: 96-byte domain table entries, 2848-byte account records and the
// 3296-byte listing cursor. Results named "bool" are 1 for true and 0 for
// false. Every call first clears the last failure; after a failure
// DBGetErrorString explains it.
//
// Positions are the database's own account numbers: unique over all domains,
// never reused, and never -1 (which asks for a new record).

#include <cstdint>

namespace kestrova::accountdb {

constexpr int DBStringSize = 256;
// File name of the library in the program directory.
constexpr const char* LibraryFileName = "libkestrova_accountdb.so";

// Arguments of the table and index calls, in the order of the calls.
enum : int32_t {
    CreateTablesCode = 1,
    DropTablesCode = 2,
    AddIndexesCode = 3,
    RemoveIndexesCode = 4
};

// The method argument of DBGetMailBoxUser: the password is given in plain text.
constexpr int32_t PlainPasswordMethod = 0;

} // namespace kestrova::accountdb

#define KESTROVA_ACCOUNTDB_FUNCTIONS(X)                                                            \
    X(void, DBSetConnection, (const uint8_t* connection))                                          \
    X(void, DBGetConnection, (uint8_t * connection))                                               \
    X(int32_t, DBCheckConnection, (const uint8_t* connection))                                     \
    X(void, DBGetErrorString, (uint8_t * text))                                                    \
    X(void, DBSetEmailLogin, (int32_t on))                                                         \
    X(void, DBSetPasswordEncryption, (int32_t on))                                                 \
    X(void, DBSetConfigPath, (const uint8_t* path))                                                \
    X(void, DBDoneConnection, ())                                                                  \
    X(int32_t, DBCreateTables, (int32_t code, int32_t reserved))                                   \
    X(int32_t, DBDropTables, (int32_t code, int32_t reserved))                                     \
    X(int32_t, DBAddIndexes, (int32_t code, int32_t reserved))                                     \
    X(int32_t, DBRemoveIndexes, (int32_t code, int32_t reserved))                                  \
    X(int32_t, DBCreateLogTables, (int32_t reserved))                                              \
    X(int32_t, DBDropLogTables, (int32_t reserved))                                                \
    X(int32_t, DBGetDomainCount, ())                                                               \
    X(int32_t, DBGetDomains, (uint8_t * entries, int32_t count))                                   \
    X(int32_t, DBAddDomain, (const uint8_t* name))                                                 \
    X(int32_t, DBDeleteDomain, (const uint8_t* name))                                              \
    X(int32_t, DBMakeDomainPrimary, (const uint8_t* name))                                         \
    X(int32_t, DBRenameDomain, (const uint8_t* oldName, const uint8_t* newName))                   \
    X(int32_t, DBSetDomainIP, (const uint8_t* name, const uint8_t* bindings))                      \
    X(int32_t, DBSaveUsers, (const uint8_t* domain, const uint8_t* record, int32_t position))      \
    X(int32_t, DBGetUsers, (const uint8_t* domain, uint8_t* record, int32_t position))             \
    X(int32_t, DBDeleteUsers, (int32_t position))                                                  \
    X(int32_t, DBGetUsersIndex, (const uint8_t* domain, const uint8_t* aliases))                   \
    X(int32_t, DBInitUsers,                                                                        \
      (const uint8_t* domain, uint8_t* cursor, int32_t start, int32_t skip,                        \
       const uint8_t* filter))                                                                     \
    X(int32_t, DBNextUser, (uint8_t * cursor))                                                     \
    X(void, DBDoneUsers, (uint8_t * cursor))                                                       \
    X(int32_t, DBGetLocalUser, (const uint8_t* address, uint8_t* record))                          \
    X(int32_t, DBGetMailBoxUser,                                                                   \
      (int32_t method, const uint8_t* login, const uint8_t* password, int32_t flags,               \
       const uint8_t* connectingAddress, uint8_t* record, uint8_t* domain))                        \
    X(int32_t, DBCheckNewAlias, (const uint8_t* domain, const uint8_t* aliases))                   \
    X(int32_t, DBCheckForMailbox,                                                                  \
      (const uint8_t* user, const uint8_t* password, const uint8_t* aliases,                       \
       int32_t primaryHasBindings, const uint8_t* domain))                                         \
    X(int32_t, DBEmailFile,                                                                        \
      (const uint8_t* connection, const uint8_t* query, uint8_t* fileName, int32_t reserved))

// Bulk loading, which the conversion into the database uses when the library
// has it (a library without these functions is still a complete one):
// DBBeginBulk opens one transaction on the library's connection; until
// DBEndBulk, new accounts (DBSaveUsers with position -1) are written many
// rows per statement, and every other call joins the transaction.
// DBEndBulk(1) writes what is held back, makes sure the lookup indexes exist
// and commits; DBEndBulk(0) rolls everything back. Results are bools.
#define KESTROVA_ACCOUNTDB_BULK_FUNCTIONS(X)                                                       \
    X(int32_t, DBBeginBulk, ())                                                                    \
    X(int32_t, DBEndBulk, (int32_t commit))

extern "C" {
#define KESTROVA_ACCOUNTDB_DECLARE(ret, name, params)                                              \
    __attribute__((visibility("default"))) ret name params;
KESTROVA_ACCOUNTDB_FUNCTIONS(KESTROVA_ACCOUNTDB_DECLARE)
KESTROVA_ACCOUNTDB_BULK_FUNCTIONS(KESTROVA_ACCOUNTDB_DECLARE)
#undef KESTROVA_ACCOUNTDB_DECLARE
}
