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

# One PostgreSQL server for the whole ctest run: started before the first test
# that needs it, stopped after the last.
add_executable(kestrova_postgres_fixture unit/PostgresFixture.cpp unit/PostgresServer.h)
target_link_libraries(kestrova_postgres_fixture PRIVATE kestrova_policy)
add_dependencies(kestrova_core_tests kestrova_postgres_fixture)
set(KESTROVA_POSTGRES_STATE_FILE ${CMAKE_BINARY_DIR}/test-data/postgres-server)
target_compile_definitions(kestrova_core_tests PRIVATE
  KESTROVA_POSTGRES_STATE_FILE="${KESTROVA_POSTGRES_STATE_FILE}")
add_test(NAME kestrova_postgres_start
  COMMAND kestrova_postgres_fixture start ${KESTROVA_POSTGRES_STATE_FILE})
add_test(NAME kestrova_postgres_stop
  COMMAND kestrova_postgres_fixture stop ${KESTROVA_POSTGRES_STATE_FILE})
set_tests_properties(kestrova_postgres_start PROPERTIES FIXTURES_SETUP kestrova_postgres)
set_tests_properties(kestrova_postgres_stop PROPERTIES FIXTURES_CLEANUP kestrova_postgres)
