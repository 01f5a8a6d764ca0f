project_add_test(tst_messagebox LABEL foundation SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_messagebox.cpp LIBS foundation)
project_add_test(tst_errorreport LABEL foundation SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_errorreport.cpp LIBS foundation)
project_add_test(tst_progressform LABEL foundation SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_progressform.cpp LIBS foundation)
