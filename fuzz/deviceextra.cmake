# The four device service clients reading whatever a phone sends.
add_executable(fuzz_deviceextra ${CMAKE_CURRENT_LIST_DIR}/fuzz_deviceextra.cpp)
target_link_libraries(fuzz_deviceextra PRIVATE device_extra)
target_compile_definitions(fuzz_deviceextra PRIVATE STANDIN_LIB_DIR="${STANDIN_LIB_DIR}")
add_dependencies(fuzz_deviceextra corefoundation_standin mobiledevice_standin)
target_compile_options(fuzz_deviceextra PRIVATE -fsanitize=fuzzer)
target_link_options(fuzz_deviceextra PRIVATE -fsanitize=fuzzer)

# Writes one well-formed phone side per call into a folder.
add_executable(fuzz_deviceextra_seeds ${CMAKE_CURRENT_LIST_DIR}/fuzz_deviceextra_seeds.cpp)
target_link_libraries(fuzz_deviceextra_seeds PRIVATE device_extra)
