add_executable(bubble_bench ${CMAKE_CURRENT_LIST_DIR}/bubble_bench.cpp)
target_link_libraries(bubble_bench PRIVATE render)
# Smoke run on a short message: well under a second.
add_test(NAME bench_bubble_smoke COMMAND bubble_bench --emoji 100)
set_tests_properties(bench_bubble_smoke PROPERTIES LABELS bench ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
