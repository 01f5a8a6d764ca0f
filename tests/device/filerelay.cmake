# Unpacking of the file_relay archive.
project_add_test(tst_filerelayarchive LABEL device
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_filerelayarchive.cpp LIBS device)
