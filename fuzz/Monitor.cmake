# Fuzz targets of the monitor: kestrova_fuzz_target(name Source.cpp)
kestrova_fuzz_target(fuzz_metrics_request MetricsRequestFuzz.cpp)
target_link_libraries(fuzz_metrics_request PRIVATE kestrova_monitor)
