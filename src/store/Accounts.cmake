# Account records, remote accounts, groups and the account cache.
target_sources(kestrova_store PRIVATE
  AccountFields.cpp AccountFields.h
  AccountRecord.cpp AccountRecord.h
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
  AccountOperations.cpp AccountOperations.h
)
