# The restore merge's and the export's recovery records over arbitrary bytes.
add_executable(fuzz_journal ${CMAKE_CURRENT_LIST_DIR}/fuzz_journal.cpp)
target_link_libraries(fuzz_journal PRIVATE render backup)
target_compile_options(fuzz_journal PRIVATE -fsanitize=fuzzer)
target_link_options(fuzz_journal PRIVATE -fsanitize=fuzzer)

# Writes its seed records into a folder.
add_executable(fuzz_journal_seeds ${CMAKE_CURRENT_LIST_DIR}/fuzz_journal_seeds.cpp)
target_link_libraries(fuzz_journal_seeds PRIVATE backup)
