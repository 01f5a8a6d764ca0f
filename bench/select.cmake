# Reading a phone's messages, on a phone's sms.db (such as one that
# recovery_bench --keep leaves).
add_executable(select_bench ${CMAKE_CURRENT_LIST_DIR}/select_bench.cpp)
target_link_libraries(select_bench PRIVATE recovery testsupport)
# Selecting that phone in the main window: the list, the sort and the bubble page.
add_executable(select_window_bench ${CMAKE_CURRENT_LIST_DIR}/select_window_bench.cpp)
target_link_libraries(select_window_bench PRIVATE ui testsupport)
