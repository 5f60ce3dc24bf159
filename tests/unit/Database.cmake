# The account database library and the database storage mode.
target_sources(kestrova_core_tests PRIVATE
  unit/DatabaseTest.cpp
  unit/PasswordCipherTest.cpp
  ${PROJECT_SOURCE_DIR}/src/dblib/PasswordCipher.cpp
)
add_dependencies(kestrova_core_tests kestrova_accountdb)
target_compile_definitions(kestrova_core_tests PRIVATE
  KESTROVA_ACCOUNTDB_LIBRARY_FILE="$<TARGET_FILE:kestrova_accountdb>")
