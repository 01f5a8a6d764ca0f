# The raw database reader and the carving over arbitrary files.
add_executable(fuzz_rawfile ${CMAKE_CURRENT_LIST_DIR}/fuzz_rawfile.cpp)
target_include_directories(fuzz_rawfile PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
target_link_libraries(fuzz_rawfile PRIVATE recovery)
target_compile_options(fuzz_rawfile PRIVATE -fsanitize=fuzzer)
target_link_options(fuzz_rawfile PRIVATE -fsanitize=fuzzer)

# Writes its seed databases into a folder.
add_executable(fuzz_rawfile_seeds ${CMAKE_CURRENT_LIST_DIR}/fuzz_rawfile_seeds.cpp)
target_link_libraries(fuzz_rawfile_seeds PRIVATE recovery)
