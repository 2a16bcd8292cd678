# An icon and version information in every Windows program (Explorer's icon,
# Properties > Details): each program gets a resource script made from
# packaging/windows/program.rc.in, compiled by windres, whose icon is drawn
# from packaging/velumet.svg (librsvg's rsvg-convert) and packed into an .ico.

set(velumet_descriptions
  "velumet=Velumet: firmware update window"
  "velumet-cli=Velumet: sends a firmware file to one device"
  "velumet-devsim=Velumet: simulated field devices behind a TCP gateway"
  "velumet-fleet=Velumet: updates every device of a site from a manifest")

find_program(RSVG_CONVERT rsvg-convert REQUIRED)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(velumet_resources ${PROJECT_BINARY_DIR}/windows-resources)
set(velumet_ico ${velumet_resources}/velumet.ico)
set(velumet_ico_pngs)
foreach(size 16 24 32 48 64 256)
  set(png ${velumet_resources}/velumet-${size}.png)
  add_custom_command(OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${velumet_resources}
    COMMAND ${RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${PROJECT_SOURCE_DIR}/packaging/velumet.svg
    DEPENDS ${PROJECT_SOURCE_DIR}/packaging/velumet.svg
    VERBATIM)
  list(APPEND velumet_ico_pngs ${png})
endforeach()
add_custom_command(OUTPUT ${velumet_ico}
  COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/packaging/windows/png-to-ico.py ${velumet_ico} ${velumet_ico_pngs}
  DEPENDS ${velumet_ico_pngs} ${PROJECT_SOURCE_DIR}/packaging/windows/png-to-ico.py
  COMMENT "Drawing the programs' icon"
  VERBATIM)
add_custom_target(velumet_windows_icon DEPENDS ${velumet_ico})

foreach(entry ${velumet_descriptions})
  string(REPLACE "=" ";" entry "${entry}")
  list(GET entry 0 program)
  list(GET entry 1 description)
  if(NOT TARGET ${program})
    continue()
  endif()
  set(icon ${velumet_ico})
  set(rc ${velumet_resources}/${program}.rc)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/program.rc.in ${rc} @ONLY)
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS ${velumet_ico})
  target_sources(${program} PRIVATE ${rc})
  add_dependencies(${program} velumet_windows_icon)
endforeach()
