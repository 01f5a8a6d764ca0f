# The attributedBody string reader over arbitrary bytes.
add_executable(fuzz_attributedbody ${CMAKE_CURRENT_LIST_DIR}/fuzz_attributedbody.cpp)
target_link_libraries(fuzz_attributedbody PRIVATE foundation)
target_compile_options(fuzz_attributedbody PRIVATE -fsanitize=fuzzer)
target_link_options(fuzz_attributedbody PRIVATE -fsanitize=fuzzer)

# The seeds come from the tests' own blob builder.
add_executable(fuzz_attributedbody_seeds ${CMAKE_CURRENT_LIST_DIR}/fuzz_attributedbody_seeds.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/streamtypedbody.cpp)
target_include_directories(fuzz_attributedbody_seeds PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
target_link_libraries(fuzz_attributedbody_seeds PRIVATE Qt5::Core)
