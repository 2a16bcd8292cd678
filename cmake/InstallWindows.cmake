# The Windows build as a portable zip (cpack -G ZIP): unzipped anywhere, the
# programs run from that folder.
#
#   velumet-1.32-win64/
#     velumet.exe, velumet-cli.exe, velumet-devsim.exe, velumet-fleet.exe
#                         each with its icon and version information
#     LEIA-ME.txt, README.txt   for the Windows user: unzip, run, settings,
#                               COM ports, gateways, the four programs
#     README.md, tools/README.md  the full description of the window and tools
#     copyright, licenses/        Velumet's licence; the licence texts and
#                                 notices of the code linked in
#     examples/                   demo.hex, the fleet's site.toml, enviar.bat
#                                 and frota.bat
#
# The programs are linked statically: nothing beside them but Windows' own
# DLLs. scripts/build-windows.sh makes, beside the zip, the relinking kit the
# LGPLv3 asks for (velumet-1.32-win64-relink.zip).

include(${CMAKE_CURRENT_LIST_DIR}/WindowsResources.cmake)

set(VELUMET_QT_VERSION ${Qt6_VERSION})
set(velumet_windows ${PROJECT_SOURCE_DIR}/packaging/windows)
set(velumet_zip_texts ${PROJECT_BINARY_DIR}/windows-zip)
# Notepad of every Windows version reads CRLF.
foreach(text LEIA-ME.txt README.txt)
  configure_file(${velumet_windows}/${text} ${velumet_zip_texts}/${text} @ONLY NEWLINE_STYLE CRLF)
endforeach()
configure_file(${velumet_windows}/copyright.in ${velumet_zip_texts}/copyright @ONLY NEWLINE_STYLE CRLF)
configure_file(${velumet_windows}/licenses-README.txt ${velumet_zip_texts}/licenses/README.txt @ONLY NEWLINE_STYLE CRLF)
# The relinking kit's (scripts/build-windows.sh puts it together).
configure_file(${velumet_windows}/relink-README.txt ${velumet_zip_texts}/relink/README.txt @ONLY NEWLINE_STYLE CRLF)
foreach(script enviar.bat frota.bat)
  configure_file(${velumet_windows}/${script} ${velumet_zip_texts}/examples/${script} @ONLY NEWLINE_STYLE CRLF)
endforeach()

# The licence texts and notices as Debian ships them with the packages the
# programs are built from (their versions are those of the static Qt and of
# the cross compiler): a zip without them may not be given out.
set(velumet_notices
  "/usr/share/common-licenses/LGPL-3=LGPL-3.0.txt"
  "/usr/share/common-licenses/GPL-3=GPL-3.0.txt"
  "/usr/share/doc/libqt6core6/copyright=Qt-base.txt"
  "/usr/share/doc/libqt6serialport6/copyright=Qt-serialport.txt"
  "/usr/share/doc/libtomlplusplus-dev/copyright=tomlplusplus.txt"
  "/usr/share/doc/mingw-w64-x86-64-dev/copyright=mingw-w64.txt"
  "/usr/share/doc/gcc-mingw-w64-base/copyright=gcc-runtime.txt")
foreach(notice ${velumet_notices})
  string(REPLACE "=" ";" notice "${notice}")
  list(GET notice 0 from)
  list(GET notice 1 to)
  if(NOT EXISTS ${from})
    message(FATAL_ERROR "${from} is missing: the zip must carry it (scripts/install-deps.sh installs its package)")
  endif()
  install(FILES ${from} DESTINATION licenses RENAME ${to})
endforeach()

install(TARGETS ${velumet_programs} RUNTIME DESTINATION .)
install(FILES ${velumet_zip_texts}/LEIA-ME.txt ${velumet_zip_texts}/README.txt ${velumet_zip_texts}/copyright
              ${PROJECT_SOURCE_DIR}/README.md
        DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/tools/README.md DESTINATION tools)
install(FILES ${velumet_zip_texts}/licenses/README.txt DESTINATION licenses)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION examples PATTERN ".git*" EXCLUDE)
install(FILES ${velumet_zip_texts}/examples/enviar.bat ${velumet_zip_texts}/examples/frota.bat DESTINATION examples)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME velumet)
set(CPACK_PACKAGE_VENDOR "Orvane Tecnologia Ltda.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME velumet-${PROJECT_VERSION}-win64)
set(CPACK_STRIP_FILES ON)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
include(CPack)
