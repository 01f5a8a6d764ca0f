project_add_test(tst_savefile LABEL foundation SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_savefile.cpp LIBS foundation)
