# Fuzz targets of the policy files: kestrova_fuzz_target(name Source.cpp)
kestrova_fuzz_target(fuzz_schedule ScheduleFuzz.cpp)
target_link_libraries(fuzz_schedule PRIVATE kestrova_policies)
