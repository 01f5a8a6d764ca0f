# The backup file-list reader and the keybag parser over arbitrary bytes.
add_executable(fuzz_backup ${CMAKE_CURRENT_LIST_DIR}/fuzz_backup.cpp)
target_link_libraries(fuzz_backup PRIVATE backup)
target_compile_options(fuzz_backup PRIVATE -fsanitize=fuzzer)
target_link_options(fuzz_backup PRIVATE -fsanitize=fuzzer)

# Writes a small backup's file list and keybag as seeds.
add_executable(fuzz_backup_seeds ${CMAKE_CURRENT_LIST_DIR}/fuzz_backup_seeds.cpp)
target_link_libraries(fuzz_backup_seeds PRIVATE backupwriter)
