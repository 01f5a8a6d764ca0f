add_executable(datafolder_probe ${CMAKE_CURRENT_LIST_DIR}/datafolder_probe.cpp)
target_link_libraries(datafolder_probe PRIVATE foundation)
project_add_test(tst_datafolder LABEL foundation SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_datafolder.cpp LIBS foundation)
add_dependencies(tst_datafolder datafolder_probe)
