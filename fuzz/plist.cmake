# Property lists from backups and phone databases (Manifest.plist, the
# participants blobs of iOS 5 chats) over arbitrary bytes.
add_executable(fuzz_plist ${CMAKE_CURRENT_LIST_DIR}/fuzz_plist.cpp)
target_link_libraries(fuzz_plist PRIVATE foundation)
target_compile_options(fuzz_plist PRIVATE -fsanitize=fuzzer)
target_link_options(fuzz_plist PRIVATE -fsanitize=fuzzer)

# Writes a manifest and a participants list, in both encodings, as seeds.
add_executable(fuzz_plist_seeds ${CMAKE_CURRENT_LIST_DIR}/fuzz_plist_seeds.cpp)
target_link_libraries(fuzz_plist_seeds PRIVATE foundation)
