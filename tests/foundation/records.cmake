project_add_test(tst_records LABEL foundation SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_records.cpp LIBS foundation)
project_add_test(tst_msgidentifiers LABEL foundation SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_msgidentifiers.cpp LIBS foundation)
project_add_test(tst_emoji LABEL foundation SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_emoji.cpp LIBS foundation)
project_add_test(tst_msgtexts LABEL foundation SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_msgtexts.cpp LIBS foundation)
