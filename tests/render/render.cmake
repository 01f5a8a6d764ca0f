project_add_test(tst_vcard LABEL render SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_vcard.cpp LIBS render)
project_add_test(tst_contactcard LABEL render SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_contactcard.cpp LIBS render)
target_compile_definitions(tst_contactcard PRIVATE SNAPSHOT_DIR="${CMAKE_BINARY_DIR}/snapshots")
