# The emoji scan of the PDF bubbles over arbitrary UTF-16 text.
add_executable(fuzz_emojigaps ${CMAKE_CURRENT_LIST_DIR}/fuzz_emojigaps.cpp)
target_link_libraries(fuzz_emojigaps PRIVATE render)
target_compile_options(fuzz_emojigaps PRIVATE -fsanitize=fuzzer)
target_link_options(fuzz_emojigaps PRIVATE -fsanitize=fuzzer)
