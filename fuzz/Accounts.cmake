# Fuzz targets of the account files: kestrova_fuzz_target(name Source.cpp)
