add_executable(export_bench ${CMAKE_CURRENT_LIST_DIR}/export_bench.cpp)
target_link_libraries(export_bench PRIVATE render)
# Smoke run on 50 messages: well under a second.
add_test(NAME bench_export_smoke COMMAND export_bench --messages 50)
set_tests_properties(bench_export_smoke PROPERTIES LABELS bench ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
