# Account records, remote accounts, groups and the account cache.
target_sources(kestrova_store PRIVATE
  AccountFields.cpp AccountFields.h
  AccountRecord.cpp AccountRecord.h
  AccountTree.cpp AccountTree.h
  AccountFieldText.cpp AccountFieldText.h
  RemoteAccountRecord.cpp RemoteAccountRecord.h
  AccountFile.cpp AccountFile.h
  Groups.cpp Groups.h
  AccountCache.cpp AccountCache.h
)
# The account store operations.
target_sources(kestrova_store PRIVATE
  AccountCursor.cpp AccountCursor.h
  AccountDatabase.cpp AccountDatabase.h
  AccountDatabaseLibrary.cpp AccountDatabaseLibrary.h
  DatabaseConversion.cpp DatabaseConversion.h
  AccountOperations.cpp AccountOperations.h
  AccountSaveChecks.cpp AccountSaveChecks.h
  ListFileTable.cpp ListFileTable.h
  AccountEditorRules.cpp AccountEditorRules.h
)
# The account database library is loaded at run time.
target_link_libraries(kestrova_store PUBLIC ${CMAKE_DL_LIBS})
