project_add_test(tst_sqlite_qt LABEL platform SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_sqlite_qt.cpp LIBS sqlite_qt)
