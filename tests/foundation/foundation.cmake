project_add_test(tst_logwriter LABEL foundation SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_logwriter.cpp LIBS foundation)
project_add_test(tst_absdb LABEL foundation SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_absdb.cpp LIBS foundation)
