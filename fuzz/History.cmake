# Fuzz targets of the change journal: kestrova_fuzz_target(name Source.cpp)
kestrova_fuzz_target(fuzz_journal_segment JournalFuzz.cpp)
kestrova_fuzz_target(fuzz_run_deflate RunDeflateFuzz.cpp)
