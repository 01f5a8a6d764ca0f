project_add_test(tst_densemap LABEL foundation SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_densemap.cpp LIBS foundation)
