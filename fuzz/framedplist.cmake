# The framed property-list reader of the device link, over a socket pair,
# with both stand-in libraries loaded at run time.
add_executable(fuzz_framedplist ${CMAKE_CURRENT_LIST_DIR}/fuzz_framedplist.cpp)
target_link_libraries(fuzz_framedplist PRIVATE device)
target_compile_definitions(fuzz_framedplist PRIVATE STANDIN_LIB_DIR="${STANDIN_LIB_DIR}")
target_compile_options(fuzz_framedplist PRIVATE -fsanitize=fuzzer)
target_link_options(fuzz_framedplist PRIVATE -fsanitize=fuzzer)
add_dependencies(fuzz_framedplist corefoundation_standin mobiledevice_standin)

# Writes its seeds into a folder.
add_executable(fuzz_framedplist_seeds ${CMAKE_CURRENT_LIST_DIR}/fuzz_framedplist_seeds.cpp)
target_link_libraries(fuzz_framedplist_seeds PRIVATE PkgConfig::PLIST)
