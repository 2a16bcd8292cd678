# The Windows build as a portable zip (cpack -G ZIP): unzipped anywhere, the
# programs run from that folder and the window keeps velumet.ini beside
# itself.
#
#   velumet-1.32-win64/
#     velumet.exe, velumet-cli.exe, velumet-devsim.exe, velumet-fleet.exe
#     README.md, copyright
#     examples/
#
# The programs are linked statically: nothing beside them but Windows' own DLLs.

install(TARGETS ${velumet_programs} RUNTIME DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/packaging/copyright DESTINATION .)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION examples PATTERN ".git*" EXCLUDE)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME velumet)
set(CPACK_PACKAGE_VENDOR "Orvane Tecnologia Ltda.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME velumet-${PROJECT_VERSION}-win64)
set(CPACK_STRIP_FILES ON)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
include(CPack)
