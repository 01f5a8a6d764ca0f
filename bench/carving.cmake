add_executable(carve_bench ${CMAKE_CURRENT_LIST_DIR}/carve_bench.cpp)
target_link_libraries(carve_bench PRIVATE recovery)
# Smoke run on a generated 1 MB database: under a second.
add_test(NAME bench_carve_smoke COMMAND carve_bench --generate 1 --deleted 0.3)
set_tests_properties(bench_carve_smoke PROPERTIES LABELS bench)
