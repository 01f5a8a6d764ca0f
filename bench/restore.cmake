add_executable(restore_bench ${CMAKE_CURRENT_LIST_DIR}/restore_bench.cpp)
target_link_libraries(restore_bench PRIVATE backup backupwriter testsupport)
# Smoke run on 20 attachments: well under a second.
add_test(NAME bench_restore_smoke COMMAND restore_bench --attachments 20)
set_tests_properties(bench_restore_smoke PROPERTIES LABELS bench ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
