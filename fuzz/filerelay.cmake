# The file_relay archive unpacking over arbitrary archive bytes.
add_executable(fuzz_filerelay ${CMAKE_CURRENT_LIST_DIR}/fuzz_filerelay.cpp)
target_link_libraries(fuzz_filerelay PRIVATE device)
target_compile_options(fuzz_filerelay PRIVATE -fsanitize=fuzzer)
target_link_options(fuzz_filerelay PRIVATE -fsanitize=fuzzer)

# Writes its seed archives into a folder.
add_executable(fuzz_filerelay_seeds ${CMAKE_CURRENT_LIST_DIR}/fuzz_filerelay_seeds.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/cpioarchive.cpp)
target_include_directories(fuzz_filerelay_seeds PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
target_link_libraries(fuzz_filerelay_seeds PRIVATE Qt5::Core LibArchive::LibArchive)
