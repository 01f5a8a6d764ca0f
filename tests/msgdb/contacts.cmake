project_add_test(tst_contacts LABEL msgdb SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_contacts.cpp LIBS msgdb)
