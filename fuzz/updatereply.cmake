# The update-check and status-bar link reply rules over arbitrary bytes.
add_executable(fuzz_updatereply ${CMAKE_CURRENT_LIST_DIR}/fuzz_updatereply.cpp)
target_link_libraries(fuzz_updatereply PRIVATE ui)
target_compile_options(fuzz_updatereply PRIVATE -fsanitize=fuzzer)
target_link_options(fuzz_updatereply PRIVATE -fsanitize=fuzzer)

add_executable(fuzz_updatereply_seeds ${CMAKE_CURRENT_LIST_DIR}/fuzz_updatereply_seeds.cpp)
target_link_libraries(fuzz_updatereply_seeds PRIVATE Qt5::Core)
