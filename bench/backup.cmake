add_executable(backup_decrypt ${CMAKE_CURRENT_LIST_DIR}/backup_decrypt.cpp)
target_link_libraries(backup_decrypt PRIVATE backup)
add_executable(backup_sample ${CMAKE_CURRENT_LIST_DIR}/backup_sample.cpp)
target_link_libraries(backup_sample PRIVATE backupwriter foundation)

# Smoke run: a written sample backup, then its decryption with the password on
# standard input.
set(backup_bench_dir ${CMAKE_BINARY_DIR}/bench-backup)
add_test(NAME bench_backup_sample COMMAND ${CMAKE_COMMAND} -E rm -rf ${backup_bench_dir})
add_test(NAME bench_backup_sample_write COMMAND backup_sample ${backup_bench_dir}/sample)
add_test(NAME bench_backup_decrypt_smoke
  COMMAND sh -c "printf 'bench\\n' | \"$1\" \"$2\" \"$3\"" sh $<TARGET_FILE:backup_decrypt>
    ${backup_bench_dir}/sample ${backup_bench_dir}/out)
set_tests_properties(bench_backup_sample PROPERTIES LABELS bench FIXTURES_SETUP backup_bench_clean)
set_tests_properties(bench_backup_sample_write PROPERTIES LABELS bench
  FIXTURES_REQUIRED backup_bench_clean FIXTURES_SETUP backup_bench_sample)
set_tests_properties(bench_backup_decrypt_smoke PROPERTIES LABELS bench FIXTURES_REQUIRED backup_bench_sample)
