# The probe runs the program's start-up in a process of its own (the start-up
# makes the application object); the test drives it.
add_executable(startup_probe ${CMAKE_CURRENT_LIST_DIR}/startup_probe.cpp)
target_link_libraries(startup_probe PRIVATE appstartup)

project_add_test(tst_startup LABEL app SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_startup.cpp LIBS foundation)
add_dependencies(tst_startup startup_probe corefoundation_standin mobiledevice_standin)
target_compile_definitions(tst_startup PRIVATE SNAPSHOT_DIR="${CMAKE_BINARY_DIR}/snapshots")
