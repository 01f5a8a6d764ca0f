project_add_test(tst_ios5messagedb LABEL msgdb SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_ios5messagedb.cpp LIBS msgdb)
