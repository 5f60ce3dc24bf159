# Fuzz targets of the backup archives: kestrova_fuzz_target(name Source.cpp)
kestrova_fuzz_target(fuzz_backup_archive ArchiveFuzz.cpp)
