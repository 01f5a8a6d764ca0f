project_add_test(tst_schemaprobe LABEL msgdb SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_schemaprobe.cpp LIBS msgdb)
