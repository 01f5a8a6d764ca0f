project_add_test(tst_plistnode LABEL foundation SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_plistnode.cpp LIBS foundation)
