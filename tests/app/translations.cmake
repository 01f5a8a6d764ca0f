# Every IDS_ key of the sources has an English text: lupdate lists the keys
# with their contexts at test time, the compiled-in en.qm must translate each.
project_add_test(tst_translations LABEL app SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_translations.cpp LIBS appstartup)
target_compile_definitions(tst_translations PRIVATE
  SOURCE_DIR="${PROJECT_SOURCE_DIR}"
  LUPDATE_PATH="$<TARGET_FILE:Qt5::lupdate>")
