# The GUID text of a message, held compact where it has the usual form.
add_executable(fuzz_msgguid ${CMAKE_CURRENT_LIST_DIR}/fuzz_msgguid.cpp)
target_link_libraries(fuzz_msgguid PRIVATE foundation)
target_compile_options(fuzz_msgguid PRIVATE -fsanitize=fuzzer)
target_link_options(fuzz_msgguid PRIVATE -fsanitize=fuzzer)

# Writes its seed files into a folder.
add_executable(fuzz_msgguid_seeds ${CMAKE_CURRENT_LIST_DIR}/fuzz_msgguid_seeds.cpp)
target_link_libraries(fuzz_msgguid_seeds PRIVATE foundation)
