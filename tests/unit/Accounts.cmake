target_sources(kestrova_core_tests PRIVATE
  unit/AccountTestSupport.h
  unit/AccountRecordTest.cpp
  unit/AccountFileTest.cpp
  unit/GroupsTest.cpp
  unit/AccountCacheTest.cpp
)
target_sources(kestrova_core_tests PRIVATE
  unit/AccountOperationsTest.cpp
  unit/AccountSaveChecksTest.cpp
  unit/AccountTreeTest.cpp
)
