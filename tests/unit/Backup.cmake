# Backup archives and kestrova-admin through the remote link.
target_sources(kestrova_core_tests PRIVATE
  unit/BackupTest.cpp
  unit/RestoreTest.cpp
  unit/RemoteCliTest.cpp
)
