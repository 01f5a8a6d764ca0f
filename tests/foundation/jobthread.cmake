project_add_test(tst_jobthread LABEL foundation SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_jobthread.cpp LIBS foundation)
