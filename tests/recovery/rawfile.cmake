project_add_test(tst_sqlite3file LABEL recovery SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_sqlite3file.cpp LIBS recovery)
project_add_test(tst_carving LABEL recovery SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_carving.cpp LIBS recovery)
