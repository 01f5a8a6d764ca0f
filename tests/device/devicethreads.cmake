# The device worker threads on simulated phones: the file_relay fetch, the
# device backup and restore through the stand-in tool, and the whole road of
# writing messages back into a phone.
foreach(t tst_filerelaythread tst_devicebackupthreads tst_devicerestoreroad)
  project_add_test(${t} LABEL device SOURCES ${CMAKE_CURRENT_LIST_DIR}/${t}.cpp
    ${CMAKE_CURRENT_LIST_DIR}/devicetestkit.h ${CMAKE_CURRENT_LIST_DIR}/devicefiles.h
    LIBS device backup devicelinkapi SQLite::SQLite3)
  add_dependencies(${t} corefoundation_standin mobiledevice_standin backuptool_standin)
  target_compile_definitions(${t} PRIVATE
    STANDIN_LIB_DIR="${STANDIN_LIB_DIR}"
    STANDIN_APP_SUPPORT_DIR="${PRODUCT_LIB_DIR}/Apple/Apple Application Support"
    SNAPSHOT_DIR="${CMAKE_BINARY_DIR}/snapshots")
endforeach()
