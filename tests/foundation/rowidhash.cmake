project_add_test(tst_rowidhash LABEL foundation SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_rowidhash.cpp LIBS foundation)
