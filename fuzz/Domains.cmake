# Fuzz targets of the domain files: kestrova_fuzz_target(name Source.cpp)
