# CoreFoundation values over the stand-in library, loaded at run time.
project_add_test(tst_cftype LABEL device SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_cftype.cpp
  LIBS device devicelinkapi PkgConfig::PLIST)
add_dependencies(tst_cftype fake_iTunesMobileDevice corefoundation_standin)
target_compile_definitions(tst_cftype PRIVATE
  FAKE_MOBILE_DEVICE_DIR="${CMAKE_CURRENT_BINARY_DIR}/fake_frameworks/iTunesMobileDevice"
  STANDIN_LIB_DIR="${STANDIN_LIB_DIR}")
