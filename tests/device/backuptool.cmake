# The runner of the command-line backup tool, and the temporary backup root
# with the texts of the device backup and restore.
project_add_test(tst_backup2tool LABEL device SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_backup2tool.cpp LIBS device)
project_add_test(tst_devicebackup LABEL device SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_devicebackup.cpp LIBS device)
# The stand-in tool, run through the runner from where it is built.
project_add_test(tst_backuptool LABEL device SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_backuptool.cpp
  ${CMAKE_CURRENT_LIST_DIR}/devicefiles.h
  LIBS device backup backupwriter SQLite::SQLite3)
add_dependencies(tst_backuptool backuptool_standin)
