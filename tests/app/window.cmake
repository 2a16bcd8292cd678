# Tests that run the real main window offscreen.
foreach(t tst_window_settings tst_window_open tst_window_links tst_window_integrity)
  velumet_add_test(${t} SOURCES ${t}.cpp WindowFixture.h LIBS velumet_window LABELS window)
  set_target_properties(${t} PROPERTIES AUTOUIC_SEARCH_PATHS ${PROJECT_SOURCE_DIR}/ui)
endforeach()
