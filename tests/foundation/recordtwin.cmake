project_add_test(tst_recordtwin LABEL foundation SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_recordtwin.cpp LIBS foundation)
