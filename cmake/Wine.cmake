# Programs of the Windows cross build run under wine: test discovery at build time and ctest
# alike go through a wrapper that keeps wine's state in a prefix inside the build tree
# (<build>/wineprefix, made once by the wineprefix target) and silences wine's own debug output.
# ctest keeps one wineserver running for the whole run (the wine_server fixture of
# tests/CMakeLists.txt), so each test does not start and stop its own.
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  message(WARNING "no wine found: the Windows programs are built but not run")
  return()
endif()
find_program(KESTROVA_WINESERVER NAMES wineserver64 wineserver PATHS /usr/lib/wine
             NO_CMAKE_FIND_ROOT_PATH)
if(NOT KESTROVA_WINESERVER)
  message(FATAL_ERROR "wine is there but its wineserver is not")
endif()
set(KESTROVA_WINE ${CMAKE_CROSSCOMPILING_EMULATOR})
set(KESTROVA_WINEPREFIX ${PROJECT_BINARY_DIR}/wineprefix)
configure_file(${PROJECT_SOURCE_DIR}/scripts/wine-run.in ${PROJECT_BINARY_DIR}/wine-run @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_BINARY_DIR}/wine-run)

# wineboot makes the prefix (registry, C: drive) the first time; every program that is run at
# build time depends on it, so two of them never make it at once.
add_custom_command(
  OUTPUT ${KESTROVA_WINEPREFIX}/system.reg
  COMMAND ${PROJECT_BINARY_DIR}/wine-run wineboot --init
  COMMAND ${KESTROVA_WINESERVER} -w
  COMMENT "Making the wine prefix"
  VERBATIM)
add_custom_target(wineprefix ALL DEPENDS ${KESTROVA_WINEPREFIX}/system.reg)
