project_add_test(tst_countries LABEL msgdb SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_countries.cpp LIBS msgdb)
