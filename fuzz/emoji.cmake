# The emoji scanner over arbitrary UTF-16 text.
add_executable(fuzz_emoji ${CMAKE_CURRENT_LIST_DIR}/fuzz_emoji.cpp)
target_link_libraries(fuzz_emoji PRIVATE foundation)
target_compile_options(fuzz_emoji PRIVATE -fsanitize=fuzzer)
target_link_options(fuzz_emoji PRIVATE -fsanitize=fuzzer)

# Writes its seed texts into a folder.
add_executable(fuzz_emoji_seeds ${CMAKE_CURRENT_LIST_DIR}/fuzz_emoji_seeds.cpp)
target_link_libraries(fuzz_emoji_seeds PRIVATE Qt5::Core)
