# appstartup brings the compiled-in translation (Q_INIT_RESOURCE(translations)).
project_add_test(tst_dialogs LABEL ui SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_dialogs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/uitranslation.h LIBS ui appstartup)
project_add_test(tst_setmsgnumdialog LABEL ui SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_setmsgnumdialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/uitranslation.h LIBS ui appstartup)
project_add_test(tst_backupdialogs LABEL ui SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_backupdialogs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/uitranslation.h LIBS ui appstartup backupwriter)
project_add_test(tst_roadrules LABEL ui SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_roadrules.cpp LIBS ui device)
project_add_test(tst_roads LABEL ui SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_roads.cpp
  ${CMAKE_CURRENT_LIST_DIR}/uitranslation.h LIBS ui appstartup backupwriter)
# The roads' test reads the window's widgets through the form class.
set_target_properties(tst_roads PROPERTIES AUTOUIC_SEARCH_PATHS ${PROJECT_SOURCE_DIR}/src/ui)
target_compile_definitions(tst_roads PRIVATE SNAPSHOT_DIR="${CMAKE_BINARY_DIR}/snapshots")
# The attach and restore roads on simulated phones, with the stand-in tool.
project_add_test(tst_phoneroads LABEL ui SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_phoneroads.cpp
  ${CMAKE_CURRENT_LIST_DIR}/uitranslation.h LIBS ui appstartup backupwriter devicelinkapi SQLite::SQLite3)
add_dependencies(tst_phoneroads corefoundation_standin mobiledevice_standin backuptool_standin)
target_include_directories(tst_phoneroads PRIVATE ${PROJECT_SOURCE_DIR}/tests/device)
set_target_properties(tst_phoneroads PROPERTIES AUTOUIC_SEARCH_PATHS ${PROJECT_SOURCE_DIR}/src/ui)
target_compile_definitions(tst_phoneroads PRIVATE
  STANDIN_LIB_DIR="${STANDIN_LIB_DIR}"
  STANDIN_APP_SUPPORT_DIR="${PRODUCT_LIB_DIR}/Apple/Apple Application Support"
  SNAPSHOT_DIR="${CMAKE_BINARY_DIR}/snapshots")
# Phone folders of the data folder opened at start-up, kept as they were.
project_add_test(tst_phonefolder LABEL ui SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_phonefolder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/uitranslation.h LIBS ui appstartup backupwriter SQLite::SQLite3)
set_target_properties(tst_phonefolder PROPERTIES AUTOUIC_SEARCH_PATHS ${PROJECT_SOURCE_DIR}/src/ui)
