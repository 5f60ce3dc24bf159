# The account database library and the database storage mode.
target_sources(kestrova_core_tests PRIVATE
  unit/DatabaseTest.cpp
  unit/PasswordCipherTest.cpp
  ${PROJECT_SOURCE_DIR}/src/dblib/PasswordCipher.cpp
)
add_dependencies(kestrova_core_tests kestrova_accountdb)
target_compile_definitions(kestrova_core_tests PRIVATE
  KESTROVA_ACCOUNTDB_LIBRARY_FILE="$<TARGET_FILE:kestrova_accountdb>")

# A shared object standing for an uploaded driver: it marks its own loading.
add_library(kestrova_marker_driver MODULE unit/MarkerDriver.c)
set_target_properties(kestrova_marker_driver PROPERTIES
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/test-data)
target_sources(kestrova_core_tests PRIVATE unit/DatabaseDriverTest.cpp)
add_dependencies(kestrova_core_tests kestrova_marker_driver)
target_compile_definitions(kestrova_core_tests PRIVATE
  KESTROVA_MARKER_DRIVER="$<TARGET_FILE:kestrova_marker_driver>")
