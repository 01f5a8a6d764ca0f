add_executable(export_bench ${CMAKE_CURRENT_LIST_DIR}/export_bench.cpp)
target_link_libraries(export_bench PRIVATE render device)
# Smoke run on 50 messages: well under a second.
add_test(NAME bench_export_smoke COMMAND export_bench --messages 50)
set_tests_properties(bench_export_smoke PROPERTIES LABELS bench ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
# Under a file-size limit ("ulimit -f", in blocks of 512 bytes in sh) the
# export fails with the system's text instead of being killed by SIGXFSZ.
add_test(NAME bench_export_file_size_limit
  COMMAND sh -c "ulimit -f 64 && exec \"$1\" --messages 3000 --format text" sh $<TARGET_FILE:export_bench>)
set_tests_properties(bench_export_file_size_limit PROPERTIES LABELS bench ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
  PASS_REGULAR_EXPRESSION "File too large")
