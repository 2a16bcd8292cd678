# Cross-building for 64-bit Windows with Debian's mingw-w64 (the POSIX-threads
# variant: std::thread and Qt's threads need it). Use with a Qt built for the
# same target, e.g.
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#         -DCMAKE_PREFIX_PATH=<qt>/qt6-mingw-static ...
# (scripts/build-windows.sh does it; scripts/build-qt-windows.sh builds that
# Qt with this file too). The Qt prefix given in CMAKE_PREFIX_PATH
# is added to the find root, and the host's own Qt (/usr) provides moc, rcc
# and uic, which must be the same version.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VELUMET_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VELUMET_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VELUMET_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VELUMET_MINGW_TRIPLE}-windres)

# Libraries, headers and packages only from the target's sysroot and the
# target's Qt; programs (moc, uic, rcc) only from the host.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${VELUMET_MINGW_TRIPLE} ${CMAKE_PREFIX_PATH})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(QT_HOST_PATH /usr CACHE PATH "The host's Qt, for moc, rcc and uic")
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake CACHE PATH "The host Qt's CMake packages")

# Static Qt, and no compiler runtime DLL beside the programs.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
