# Fuzz targets of the domain files: kestrova_fuzz_target(name Source.cpp)
kestrova_fuzz_target(fuzz_domain_files DomainFilesFuzz.cpp)
