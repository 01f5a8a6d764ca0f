project_add_test(tst_msgdbhelpers LABEL msgdb SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_msgdbhelpers.cpp LIBS msgdb)
project_add_test(tst_messagerecycledb LABEL msgdb SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_messagerecycledb.cpp LIBS msgdb)
project_add_test(tst_ios6messagedb LABEL msgdb SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_ios6messagedb.cpp LIBS msgdb)
