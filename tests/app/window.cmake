# Tests that run the real main window offscreen.
# Those in wine_window also run under Wine.
set(wine_window tst_window_settings tst_window_open tst_window_integrity tst_window_ports tst_window_screen)
foreach(t ${wine_window} tst_window_links tst_settings_location)
  set(labels window)
  if(t IN_LIST wine_window)
    list(APPEND labels wine)
  endif()
  velumet_add_test(${t} SOURCES ${t}.cpp WindowFixture.h LIBS velumet_window LABELS ${labels})
  set_target_properties(${t} PROPERTIES AUTOUIC_SEARCH_PATHS ${PROJECT_SOURCE_DIR}/ui)
endforeach()

# The window program itself, ended by a signal.
velumet_add_test(tst_window_signal SOURCES tst_window_signal.cpp LIBS Qt6::Core LABELS window)
add_dependencies(tst_window_signal velumet)
