# project_add_test(<name> LABEL <label> SOURCES <files...> LIBS <targets...>)
# One QtTest executable, built into bin/, registered with CTest under the label.
function(project_add_test name)
  cmake_parse_arguments(T "" "LABEL" "SOURCES;LIBS" ${ARGN})
  # The readers' tests fail where a held message's row was left open.
  set(checks)
  if(T_LABEL STREQUAL "msgdb" OR T_LABEL STREQUAL "recovery")
    set(checks ${PROJECT_SOURCE_DIR}/tests/support/rowcheck/openrowcheck.cpp)
  endif()
  add_executable(${name} ${T_SOURCES} ${checks})
  target_link_libraries(${name} PRIVATE Qt5::Test testsupport ${T_LIBS})
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES
    LABELS "${T_LABEL}"
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;TZ=Europe/Berlin;LANG=C.UTF-8;LC_ALL=C.UTF-8")
endfunction()
