# Fuzz targets of the account files: kestrova_fuzz_target(name Source.cpp)
kestrova_fuzz_target(fuzz_account_files AccountFilesFuzz.cpp)
kestrova_fuzz_target(fuzz_groups GroupsFuzz.cpp)
