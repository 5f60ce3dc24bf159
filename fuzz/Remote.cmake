# Fuzz targets of the remote link: kestrova_fuzz_target(name Source.cpp)
kestrova_fuzz_target(fuzz_link_reply LinkReplyFuzz.cpp)
target_link_libraries(fuzz_link_reply PRIVATE kestrova_remote)
