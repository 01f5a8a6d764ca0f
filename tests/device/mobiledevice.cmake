# The device link over both stand-in libraries, loaded at run time, and the
# simulated phones.
foreach(t tst_mobiledevice tst_framing tst_iosdevice)
  project_add_test(${t} LABEL device SOURCES ${CMAKE_CURRENT_LIST_DIR}/${t}.cpp LIBS device devicelinkapi)
  add_dependencies(${t} corefoundation_standin mobiledevice_standin)
  target_compile_definitions(${t} PRIVATE
    STANDIN_LIB_DIR="${STANDIN_LIB_DIR}"
    STANDIN_APP_SUPPORT_DIR="${PRODUCT_LIB_DIR}/Apple/Apple Application Support")
endforeach()
