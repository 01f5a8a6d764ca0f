project_add_test(tst_vcard LABEL render SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_vcard.cpp LIBS render)
project_add_test(tst_contactcard LABEL render SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_contactcard.cpp LIBS render)
target_compile_definitions(tst_contactcard PRIVATE SNAPSHOT_DIR="${CMAKE_BINARY_DIR}/snapshots")
project_add_test(tst_bubblemarkup LABEL render SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_bubblemarkup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/renderfixture.h ${CMAKE_CURRENT_LIST_DIR}/renderfixture.cpp LIBS render)
project_add_test(tst_bubbleview LABEL render SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_bubbleview.cpp
  ${CMAKE_CURRENT_LIST_DIR}/renderfixture.h ${CMAKE_CURRENT_LIST_DIR}/renderfixture.cpp LIBS render)
target_compile_definitions(tst_bubbleview PRIVATE SNAPSHOT_DIR="${CMAKE_BINARY_DIR}/snapshots")
project_add_test(tst_exportformats LABEL render SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_exportformats.cpp
  ${CMAKE_CURRENT_LIST_DIR}/renderfixture.h ${CMAKE_CURRENT_LIST_DIR}/renderfixture.cpp LIBS render)
project_add_test(tst_messagepainter LABEL render SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_messagepainter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/renderfixture.h ${CMAKE_CURRENT_LIST_DIR}/renderfixture.cpp LIBS render)
project_add_test(tst_painterframes LABEL render SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_painterframes.cpp LIBS render)
project_add_test(tst_exportdb LABEL render SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_exportdb.cpp
  ${CMAKE_CURRENT_LIST_DIR}/renderfixture.h ${CMAKE_CURRENT_LIST_DIR}/renderfixture.cpp LIBS render SQLite::SQLite3)
project_add_test(tst_exportworker LABEL render SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_exportworker.cpp
  ${CMAKE_CURRENT_LIST_DIR}/renderfixture.h ${CMAKE_CURRENT_LIST_DIR}/renderfixture.cpp LIBS render SQLite::SQLite3)
target_compile_definitions(tst_exportworker PRIVATE SNAPSHOT_DIR="${CMAKE_BINARY_DIR}/snapshots")
