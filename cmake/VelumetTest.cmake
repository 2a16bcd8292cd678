# velumet_add_test(NAME SOURCES a.cpp b.cpp LIBS lib1 lib2 [LABELS l1 l2] [TIMEOUT s])
# Builds one QtTest executable and registers it with CTest, headless.
# The label "wine" marks the tests the Windows build runs under Wine
# (ctest -L wine; the target wine_tests builds them all): those that need
# neither Linux nor reading a serial port.
function(velumet_add_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE Qt6::Test ${T_LIBS})
  if(WIN32)
    # Qt is linked in: the offscreen platform the window tests run on.
    qt_import_plugins(${name} INCLUDE_BY_TYPE platforms Qt6::QOffscreenIntegrationPlugin)
  endif()
  target_compile_definitions(${name} PRIVATE
    VELUMET_TEST_DATA="${PROJECT_SOURCE_DIR}/tests/data"
    VELUMET_BINARY_DIR="${PROJECT_BINARY_DIR}")
  # Cross-built, it runs under CMAKE_CROSSCOMPILING_EMULATOR (Wine).
  add_test(NAME ${name} COMMAND ${name})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  if(CMAKE_CROSSCOMPILING_EMULATOR AND T_TIMEOUT LESS 600)
    set(T_TIMEOUT 600)   # Wine starts and runs slower
  endif()
  if("wine" IN_LIST T_LABELS)
    if(NOT TARGET wine_tests)
      add_custom_target(wine_tests)
    endif()
    add_dependencies(wine_tests ${name})
  endif()
  set_tests_properties(${name} PROPERTIES
    TIMEOUT ${T_TIMEOUT}
    LABELS "${T_LABELS}"
    # The user's settings folder of the test's own, never the real one.
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;ASAN_OPTIONS=detect_leaks=1;XDG_CONFIG_HOME=${CMAKE_CURRENT_BINARY_DIR}/config-${name}")
  if(CMAKE_CROSSCOMPILING_EMULATOR)
    # Offscreen under Wine too (the stage gives Qt its variables with WINE before them).
    set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT "WINEQT_QPA_PLATFORM=offscreen")
    if("window" IN_LIST T_LABELS)
      # Under Wine the window's settings folder is the one user's %LOCALAPPDATA%:
      # one window test at a time.
      set_property(TEST ${name} PROPERTY RESOURCE_LOCK wine_user_settings)
    endif()
  endif()
endfunction()

# velumet_test_runs(TEST PROGRAM...)
# The test runs these programs as built: each is built before it and named
# to it by its path, in a macro of its name in capitals (velumet-cli:
# VELUMET_CLI, velumet-devsim: VELUMET_DEVSIM, velumet-fleet: VELUMET_FLEET).
function(velumet_test_runs test)
  foreach(program ${ARGN})
    string(TOUPPER "${program}" macro)
    string(REPLACE "-" "_" macro "${macro}")
    target_compile_definitions(${test} PRIVATE ${macro}="$<TARGET_FILE:${program}>")
  endforeach()
  add_dependencies(${test} ${ARGN})
endfunction()
