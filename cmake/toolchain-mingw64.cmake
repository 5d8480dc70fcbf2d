# Cross build for Windows x86-64 with mingw-w64 (Debian's gcc-mingw-w64-x86-64-posix and
# g++-mingw-w64-x86-64-posix): the posix threads variant, whose libstdc++ has std::thread and
# std::mutex, linked statically so kestrova.exe needs only the DLLs Windows ships.
#
# The libraries come from the prefix scripts/build-win-deps prints: pass it as
# -DKESTROVA_WIN_PREFIX=<dir> (or in the environment as KESTROVA_WIN_PREFIX). Programs built for
# the target run through wine (ctest and gtest_discover_tests use the emulator).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KESTROVA_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KESTROVA_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KESTROVA_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${KESTROVA_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${KESTROVA_MINGW_TRIPLE}-gcc-ar-posix CACHE FILEPATH "archiver")
set(CMAKE_RANLIB ${KESTROVA_MINGW_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "ranlib")

# No libgcc, libstdc++ or winpthread DLLs next to the program.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

if(NOT KESTROVA_WIN_PREFIX AND DEFINED ENV{KESTROVA_WIN_PREFIX})
  set(KESTROVA_WIN_PREFIX $ENV{KESTROVA_WIN_PREFIX})
endif()
# try_compile projects read this file again and need the prefix too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KESTROVA_WIN_PREFIX)

# Headers and libraries only from the mingw-w64 sysroot and the dependency prefix, never the
# build machine's; programs (pkg-config, python) from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${KESTROVA_MINGW_TRIPLE})
if(KESTROVA_WIN_PREFIX)
  list(APPEND CMAKE_FIND_ROOT_PATH ${KESTROVA_WIN_PREFIX})
  list(APPEND CMAKE_PREFIX_PATH ${KESTROVA_WIN_PREFIX})
  # pkg-config reads only the prefix's .pc files.
  set(ENV{PKG_CONFIG_LIBDIR} "${KESTROVA_WIN_PREFIX}/lib/pkgconfig:${KESTROVA_WIN_PREFIX}/share/pkgconfig")
  set(ENV{PKG_CONFIG_PATH} "")
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Debian's wine package installs wine (a launcher that picks wine64 for 64-bit programs);
# wine64 alone is enough for this target.
find_program(KESTROVA_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(KESTROVA_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KESTROVA_WINE})
endif()
