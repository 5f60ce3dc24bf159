# Fuzz targets of the content filter files, the exchange document and the
# filter test bench's message reading.
kestrova_fuzz_target(fuzz_content_files ContentFilesFuzz.cpp)
target_link_libraries(fuzz_content_files PRIVATE kestrova_policies)
kestrova_fuzz_target(fuzz_content_xml ContentXmlFuzz.cpp)
target_link_libraries(fuzz_content_xml PRIVATE kestrova_policies)
kestrova_fuzz_target(fuzz_content_message ContentMessageFuzz.cpp)
target_link_libraries(fuzz_content_message PRIVATE kestrova_policies)
