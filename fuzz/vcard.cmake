# The vCard reader over arbitrary bytes.
add_executable(fuzz_vcard ${CMAKE_CURRENT_LIST_DIR}/fuzz_vcard.cpp)
target_link_libraries(fuzz_vcard PRIVATE render)
target_compile_options(fuzz_vcard PRIVATE -fsanitize=fuzzer)
target_link_options(fuzz_vcard PRIVATE -fsanitize=fuzzer)

# Writes its seed files into a folder.
add_executable(fuzz_vcard_seeds ${CMAKE_CURRENT_LIST_DIR}/fuzz_vcard_seeds.cpp)
target_link_libraries(fuzz_vcard_seeds PRIVATE render)
