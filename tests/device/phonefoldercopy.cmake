project_add_test(tst_phonefoldercopy LABEL device SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_phonefoldercopy.cpp LIBS device SQLite::SQLite3)
