# Fuzz targets of the link's history replies: kestrova_fuzz_target(name Source.cpp)
kestrova_fuzz_target(fuzz_history_reply HistoryWireFuzz.cpp)
target_link_libraries(fuzz_history_reply PRIVATE kestrova_remote)
