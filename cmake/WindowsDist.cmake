# make windows-dist: kestrova-<version>-windows-x86_64.zip, the download for Windows users. It
# holds one folder with the stripped kestrova.exe, a README for PowerShell users and, under
# LICENSES/, the licence texts of what kestrova.exe links statically (scripts/win-licences takes
# them from the sources of the very versions the libraries were built from; the mingw-w64
# runtime's from its installed package, the one the build links).
find_program(KESTROVA_MINGW_STRIP NAMES ${KESTROVA_MINGW_TRIPLE}-strip REQUIRED)
find_program(KESTROVA_ZIP NAMES zip)

set(KESTROVA_DIST_NAME kestrova-${PROJECT_VERSION}-windows-x86_64)
set(KESTROVA_DIST_ZIP ${CMAKE_BINARY_DIR}/${KESTROVA_DIST_NAME}.zip)
set(dist_root ${CMAKE_BINARY_DIR}/dist)
set(dist_dir ${dist_root}/${KESTROVA_DIST_NAME})
set(KESTROVA_VERSION ${PROJECT_VERSION})
configure_file(${CMAKE_SOURCE_DIR}/packaging/windows/README.txt ${CMAKE_BINARY_DIR}/dist-README.txt
               @ONLY NEWLINE_STYLE CRLF)

if(KESTROVA_ZIP AND KESTROVA_WIN_PREFIX AND TARGET kestrova)
  add_custom_command(
    OUTPUT ${KESTROVA_DIST_ZIP}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${dist_root} ${KESTROVA_DIST_ZIP}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dist_dir}/LICENSES
    COMMAND ${KESTROVA_MINGW_STRIP} -o ${dist_dir}/kestrova.exe $<TARGET_FILE:kestrova>
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_BINARY_DIR}/dist-README.txt ${dist_dir}/README.txt
    COMMAND ${CMAKE_SOURCE_DIR}/scripts/win-licences ${KESTROVA_WIN_PREFIX} ${dist_dir}/LICENSES
    COMMAND ${CMAKE_COMMAND} -E copy /usr/share/doc/mingw-w64-x86-64-dev/copyright
            ${dist_dir}/LICENSES/mingw-w64.txt
    # The same bytes for the same inputs: fixed times, no extra attributes, names in order.
    COMMAND find ${dist_dir} -exec touch -h -d @0 {} +
    COMMAND sh -c "cd '${dist_root}' && find '${KESTROVA_DIST_NAME}' | LC_ALL=C sort | \
${KESTROVA_ZIP} -X -q -9 -D '${KESTROVA_DIST_ZIP}' -@"
    DEPENDS kestrova ${CMAKE_BINARY_DIR}/dist-README.txt ${CMAKE_SOURCE_DIR}/scripts/win-licences
            ${KESTROVA_WIN_PREFIX}/sources
    COMMENT "Packing ${KESTROVA_DIST_NAME}.zip"
    VERBATIM)
  add_custom_target(windows-dist DEPENDS ${KESTROVA_DIST_ZIP})
endif()
