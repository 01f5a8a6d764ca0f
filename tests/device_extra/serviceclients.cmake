# The service clients on the wire: socket pairs played by the test, and the
# simulated phone of the stand-in device library, loaded at run time.
foreach(t tst_devicelink tst_afcwire tst_mobilebackup2 tst_mobilesync tst_serviceclients)
  project_add_test(${t} LABEL device_extra SOURCES ${CMAKE_CURRENT_LIST_DIR}/${t}.cpp
    ${CMAKE_CURRENT_LIST_DIR}/servicepeer.h ${CMAKE_CURRENT_LIST_DIR}/afcframes.h LIBS device_extra devicelinkapi)
  target_include_directories(${t} PRIVATE ${PROJECT_SOURCE_DIR}/tests/device)
  add_dependencies(${t} corefoundation_standin mobiledevice_standin)
  target_compile_definitions(${t} PRIVATE
    STANDIN_LIB_DIR="${STANDIN_LIB_DIR}"
    STANDIN_APP_SUPPORT_DIR="${PRODUCT_LIB_DIR}/Apple/Apple Application Support")
endforeach()
