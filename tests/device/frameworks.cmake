# Two tiny libraries under the framework names, each in a folder of its own,
# so that the loader test can choose which of them is found.
foreach(fake iTunesMobileDevice CoreFoundation)
  add_library(fake_${fake} SHARED ${CMAKE_CURRENT_LIST_DIR}/fake_framework.cpp)
  set_target_properties(fake_${fake} PROPERTIES
    OUTPUT_NAME ${fake}
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/fake_frameworks/${fake})
  target_compile_definitions(fake_${fake} PRIVATE FAKE_${fake})
endforeach()

project_add_test(tst_frameworkloader LABEL device SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_frameworkloader.cpp LIBS device)
add_dependencies(tst_frameworkloader fake_iTunesMobileDevice fake_CoreFoundation)
target_compile_definitions(tst_frameworkloader PRIVATE
  FAKE_MOBILE_DEVICE_DIR="${CMAKE_CURRENT_BINARY_DIR}/fake_frameworks/iTunesMobileDevice"
  FAKE_COREFOUNDATION_DIR="${CMAKE_CURRENT_BINARY_DIR}/fake_frameworks/CoreFoundation"
  PRODUCT_DIR_NAME="${PRODUCT_DIR_NAME}")
