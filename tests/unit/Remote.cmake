target_sources(kestrova_core_tests PRIVATE
  unit/RemoteTestSupport.h
  unit/LinkTest.cpp
  unit/RemoteStoreTest.cpp
  unit/ControldTest.cpp
  unit/ControldHostileTest.cpp
  unit/TlsLinkTest.cpp
  unit/TlsTestSupport.h
  unit/RemoteFilesTest.cpp
  unit/CommandLayoutTest.cpp
)
target_compile_definitions(kestrova_core_tests PRIVATE
  KESTROVA_CONTROLD_EXE="$<TARGET_FILE:kestrova-controld>")
add_dependencies(kestrova_core_tests kestrova-controld)
