project_add_test(tst_mbdb LABEL backup SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_mbdb.cpp LIBS backup)
project_add_test(tst_backupmanifest LABEL backup SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_backupmanifest.cpp
  LIBS backup backupwriter)
project_add_test(tst_backupcrypto LABEL backup SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_backupcrypto.cpp
  LIBS backup backupwriter)
project_add_test(tst_extractfile LABEL backup SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_extractfile.cpp
  LIBS backup backupwriter)
target_compile_definitions(tst_extractfile PRIVATE SNAPSHOT_DIR="${CMAKE_BINARY_DIR}/snapshots")
project_add_test(tst_itunescache LABEL backup SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_itunescache.cpp
  LIBS backup backupwriter)
project_add_test(tst_restoremerge LABEL backup SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_restoremerge.cpp
  LIBS backup backupwriter)
target_compile_definitions(tst_restoremerge PRIVATE SNAPSHOT_DIR="${CMAKE_BINARY_DIR}/snapshots")
