# velumet_platform_library(NAME SOURCES a.h a.cpp ... PAIRS X Y ...)
# A static library of the sources given and, for each name in PAIRS, the
# platform's half of the pair behind its header: X_unix.cpp on Linux,
# X_win.cpp on Windows. Its users include it from the source root.
function(velumet_platform_library name)
  cmake_parse_arguments(L "" "" "SOURCES;PAIRS" ${ARGN})
  if(WIN32)
    set(suffix win)
  else()
    set(suffix unix)
  endif()
  set(halves)
  foreach(pair ${L_PAIRS})
    list(APPEND halves ${pair}_${suffix}.cpp)
  endforeach()
  add_library(${name} STATIC ${L_SOURCES} ${halves})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
endfunction()
