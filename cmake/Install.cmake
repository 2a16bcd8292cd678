# How Velumet is installed (cmake --install) and packaged (cpack -G DEB).
# Included at the top level after every program has been defined; a program
# that is not part of this build is simply left out.
#
#   bin/                           velumet, velumet-cli, velumet-devsim, velumet-fleet
#   share/applications/            velumet.desktop
#   share/icons/hicolor/           scalable/apps/velumet.svg, <n>x<n>/apps/velumet.png
#   share/man/man1/                the command-line programs' pages, from their --help;
#                                  the window's, written by hand
#   share/doc/velumet/             README.md, copyright, examples/

include(GNUInstallDirs)

set(VELUMET_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/velumet)
set(VELUMET_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)

# ---------------------------------------------------------------- programs

install(TARGETS ${velumet_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# ---------------------------------------------------------------- desktop entry and icon

install(FILES ${VELUMET_PACKAGING_DIR}/velumet.desktop
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/applications)
install(FILES ${VELUMET_PACKAGING_DIR}/velumet.svg
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/scalable/apps)

# The PNG sizes are drawn from the SVG at build time (librsvg's rsvg-convert).
set(VELUMET_ICON_SIZES 16 22 24 32 48 64 128 256)
set(VELUMET_ICON_DIR ${PROJECT_BINARY_DIR}/icons)
find_program(RSVG_CONVERT rsvg-convert)
set(velumet_icon_pngs)
if(RSVG_CONVERT)
  foreach(size ${VELUMET_ICON_SIZES})
    set(png ${VELUMET_ICON_DIR}/${size}x${size}/velumet.png)
    add_custom_command(OUTPUT ${png}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${VELUMET_ICON_DIR}/${size}x${size}
      COMMAND ${RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${VELUMET_PACKAGING_DIR}/velumet.svg
      DEPENDS ${VELUMET_PACKAGING_DIR}/velumet.svg
      COMMENT "Drawing the ${size}x${size} icon"
      VERBATIM)
    list(APPEND velumet_icon_pngs ${png})
    install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/${size}x${size}/apps)
  endforeach()
else()
  message(WARNING "rsvg-convert (Debian package librsvg2-bin) not found: only the SVG icon is installed")
endif()

# ---------------------------------------------------------------- manual pages

# Each command-line program's page is made from its own --help text, so the
# page and the program cannot disagree. The version is given, not asked for,
# so a program whose --version prints something else still gets a page.
# help2man reads the text through help-for-man.sh, which sets each example
# on a line of its own (printed as they stand) and the exit statuses in a
# section of their own; a program's own .h2m file adds what --help does not
# hold (the fleet's manifest), and every page names the other programs under
# SEE ALSO.
find_program(HELP2MAN help2man)
set(velumet_man_pages)
set(velumet_man_programs velumet velumet-cli velumet-devsim velumet-fleet)
if(HELP2MAN)
  set(summary_velumet-cli "send firmware to a field device over a serial line or a TCP gateway")
  set(summary_velumet-devsim "simulated field device for trying out and testing Velumet")
  set(summary_velumet-fleet "update the firmware of many field devices in one run")
  foreach(program velumet-cli velumet-devsim velumet-fleet)
    if(NOT TARGET ${program})
      continue()
    endif()
    set(page ${PROJECT_BINARY_DIR}/man/${program}.1)
    # The examples as they stand, one a line; the other programs.
    set(common ${PROJECT_BINARY_DIR}/man-src/${program}.h2m)
    set(others ${velumet_man_programs})
    list(REMOVE_ITEM others ${program})
    list(TRANSFORM others APPEND " (1)")
    list(TRANSFORM others PREPEND ".BR ")
    list(JOIN others ",\n" see_also)
    file(WRITE ${common} "[<EXAMPLES]\n.nf\n[>EXAMPLES]\n.fi\n[SEE ALSO]\n${see_also}\n")
    set(includes --include=${common})
    set(depends ${program} ${VELUMET_PACKAGING_DIR}/help-for-man.sh ${common})
    set(own_include ${VELUMET_PACKAGING_DIR}/${program}.h2m)
    if(EXISTS ${own_include})
      list(APPEND includes --include=${own_include})
      list(APPEND depends ${own_include})
    endif()
    # The programs that reach gateways say how.
    if(program STREQUAL "velumet-cli" OR program STREQUAL "velumet-fleet")
      list(APPEND includes --include=${VELUMET_PACKAGING_DIR}/gateways.h2m)
      list(APPEND depends ${VELUMET_PACKAGING_DIR}/gateways.h2m)
    endif()
    add_custom_command(OUTPUT ${page}.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
      # Found through PATH, so that its usage line names it as a user types it.
      COMMAND ${CMAKE_COMMAND} -E env "PATH=$<TARGET_FILE_DIR:${program}>:$ENV{PATH}"
              QT_QPA_PLATFORM=offscreen
              ${HELP2MAN} --no-info --no-discard-stderr --section=1
              --name=${summary_${program}}
              "--version-string=${program} ${PROJECT_VERSION}"
              ${includes}
              --output=${page} "sh ${VELUMET_PACKAGING_DIR}/help-for-man.sh ${program}"
      COMMAND gzip -9nf ${page}
      DEPENDS ${depends}
      COMMENT "Writing the manual page of ${program}"
      VERBATIM)
    list(APPEND velumet_man_pages ${page}.gz)
    install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endforeach()
else()
  message(WARNING "help2man not found: the manual pages are not made")
endif()

# The window has no --help; its page is written by hand.
if(TARGET velumet)
  set(page ${PROJECT_BINARY_DIR}/man/velumet.1)
  configure_file(${VELUMET_PACKAGING_DIR}/velumet.1.in ${PROJECT_BINARY_DIR}/man-src/velumet.1 @ONLY)
  add_custom_command(OUTPUT ${page}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_BINARY_DIR}/man-src/velumet.1 ${page}
    COMMAND gzip -9nf ${page}
    DEPENDS ${PROJECT_BINARY_DIR}/man-src/velumet.1
    VERBATIM)
  list(APPEND velumet_man_pages ${page}.gz)
  install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

add_custom_target(velumet_install_files ALL DEPENDS ${velumet_icon_pngs} ${velumet_man_pages})

# ---------------------------------------------------------------- documentation and examples

install(FILES ${PROJECT_SOURCE_DIR}/README.md ${VELUMET_PACKAGING_DIR}/copyright
        DESTINATION ${VELUMET_DOC_DIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/
        DESTINATION ${VELUMET_DOC_DIR}/examples
        PATTERN ".git*" EXCLUDE)

# ---------------------------------------------------------------- Debian package

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velumet)
set(CPACK_PACKAGE_VENDOR "Orvane Tecnologia Ltda.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "firmware updater for field devices over RS-485 or TCP")
set(CPACK_PACKAGE_DESCRIPTION
"Velumet updates the firmware of field devices (message panels, clocks,
keypads, queue displays, meters, indicators) over an RS-485 serial bus or a
TCP serial-to-network gateway. It reads an Intel HEX file, writes the ARM
boot-vector check word, cuts the image into blocks and sends them frame by
frame in the BCC or CRC16 format, paced by a timer or acknowledged by the
device with retries.
The package holds the window (velumet), the command-line sender
(velumet-cli) and a simulated device (velumet-devsim) for trying it out.")
if(TARGET velumet-fleet)
  string(APPEND CPACK_PACKAGE_DESCRIPTION
    "\nvelumet-fleet updates many devices in one run.")
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Orvane Tecnologia <suporte@orvane.example>")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://www.orvane.example")
# The dependencies are the libraries the programs are linked with, as
# dpkg-shlibdeps finds them; the forms are laid out for Liberation Sans.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-liberation")
include(CPack)
