# The AFC packet format over byte buffers.
project_add_test(tst_afcpacket LABEL device_extra SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_afcpacket.cpp
  LIBS device_extra)
