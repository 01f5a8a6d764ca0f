project_add_test(tst_safepath LABEL foundation SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_safepath.cpp LIBS foundation)
