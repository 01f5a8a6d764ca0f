# The deleted-message recovery benchmark; its smoke runs only check that it runs.
add_executable(recovery_bench ${CMAKE_CURRENT_LIST_DIR}/recovery_bench.cpp)
target_link_libraries(recovery_bench PRIVATE recovery testsupport)
add_test(NAME recovery_bench_smoke COMMAND recovery_bench --messages 300 --shape ios6 --shape ios6-recent)
add_test(NAME recovery_bench_smoke_ios5 COMMAND recovery_bench --messages 300 --shape ios5 --shape ios5-phone
  --extras)
add_test(NAME recovery_bench_smoke_set_number COMMAND recovery_bench --set-number 50)
set_tests_properties(recovery_bench_smoke recovery_bench_smoke_ios5 recovery_bench_smoke_set_number PROPERTIES LABELS bench
  ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LANG=C.UTF-8;LC_ALL=C.UTF-8")
