project_add_test(tst_deletedrows LABEL recovery SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_deletedrows.cpp LIBS recovery)
project_add_test(tst_loaddeletedthread LABEL recovery SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_loaddeletedthread.cpp
  LIBS recovery)
project_add_test(tst_recoverymerge LABEL recovery SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_recoverymerge.cpp LIBS recovery)
project_add_test(tst_rowconverters LABEL recovery SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_rowconverters.cpp LIBS recovery)
