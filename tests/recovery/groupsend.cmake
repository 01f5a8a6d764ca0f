project_add_test(tst_groupsend LABEL recovery SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_groupsend.cpp LIBS recovery)
