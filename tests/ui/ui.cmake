# appstartup brings the compiled-in translation (Q_INIT_RESOURCE(translations)).
project_add_test(tst_uimodels LABEL ui SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_uimodels.cpp
  ${CMAKE_CURRENT_LIST_DIR}/uitestrecords.h LIBS ui appstartup)
project_add_test(tst_updatecheck LABEL ui SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_updatecheck.cpp LIBS ui appstartup)
project_add_test(tst_mainwindow LABEL ui SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_mainwindow.cpp
  ${CMAKE_CURRENT_LIST_DIR}/uitestrecords.h LIBS ui appstartup)
target_compile_definitions(tst_mainwindow PRIVATE SNAPSHOT_DIR="${CMAKE_BINARY_DIR}/snapshots")
# The test reads the window's widgets through the form class.
set_target_properties(tst_mainwindow PROPERTIES AUTOUIC_SEARCH_PATHS ${PROJECT_SOURCE_DIR}/src/ui)
project_add_test(tst_phonetexts LABEL ui SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_phonetexts.cpp LIBS ui appstartup)
project_add_test(tst_menus LABEL ui SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_menus.cpp LIBS ui appstartup)
# The test reads the window's widgets through the form class.
set_target_properties(tst_menus PROPERTIES AUTOUIC_SEARCH_PATHS ${PROJECT_SOURCE_DIR}/src/ui)
project_add_test(tst_heldmessages LABEL ui SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_heldmessages.cpp LIBS ui)
