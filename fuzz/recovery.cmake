# The deleted-message recovery procedures over arbitrary sms.db files.
add_executable(fuzz_recovery ${CMAKE_CURRENT_LIST_DIR}/fuzz_recovery.cpp)
target_link_libraries(fuzz_recovery PRIVATE recovery testsupport)
target_compile_options(fuzz_recovery PRIVATE -fsanitize=fuzzer)
target_link_options(fuzz_recovery PRIVATE -fsanitize=fuzzer)

# Writes its seed databases into a folder.
add_executable(fuzz_recovery_seeds ${CMAKE_CURRENT_LIST_DIR}/fuzz_recovery_seeds.cpp)
target_link_libraries(fuzz_recovery_seeds PRIVATE testsupport)
