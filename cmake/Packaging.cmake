# What `cmake --install` puts under the prefix, and the Debian package CPack makes of it.
# Only the program, its manual page and its shell completions are installed: the local vault
# service, gen-docs and the tests stay in the build tree.
include(GNUInstallDirs)

install(TARGETS kestrova RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# Relocations read-only and resolved at start, as Debian builds its programs.
target_link_options(kestrova PRIVATE LINKER:-z,relro LINKER:-z,now)

# The manual page, compressed as Debian keeps manual pages (gzip -9n: no name, no time).
add_custom_command(
  OUTPUT ${KESTROVA_DOCS_DIR}/kestrova.1.gz
  COMMAND gzip -9n -c ${KESTROVA_DOCS_DIR}/kestrova.1 > ${KESTROVA_DOCS_DIR}/kestrova.1.gz
  DEPENDS ${KESTROVA_DOCS_DIR}/kestrova.1 docs
  VERBATIM)
set(KESTROVA_CHANGELOG ${CMAKE_BINARY_DIR}/packaging/changelog.Debian.gz)
add_custom_command(
  OUTPUT ${KESTROVA_CHANGELOG}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
  COMMAND gzip -9n -c ${CMAKE_SOURCE_DIR}/packaging/changelog.Debian > ${KESTROVA_CHANGELOG}
  DEPENDS ${CMAKE_SOURCE_DIR}/packaging/changelog.Debian
  VERBATIM)
add_custom_target(install-files ALL DEPENDS ${KESTROVA_DOCS_DIR}/kestrova.1.gz ${KESTROVA_CHANGELOG})

install(FILES ${KESTROVA_DOCS_DIR}/kestrova.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# Where bash-completion, zsh (Debian's vendor directory) and fish look for completions of a
# command under the prefix.
install(FILES ${KESTROVA_DOCS_DIR}/kestrova.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME kestrova)
# zsh (as Debian builds it) searches share/zsh/vendor-completions under /usr, where packages
# put their completions, and share/zsh/site-functions under /usr/local: the folder is chosen
# when installing, for the prefix given then.
install(CODE "
  if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
    set(kestrova_zsh_dir vendor-completions)
  else()
    set(kestrova_zsh_dir site-functions)
  endif()
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/zsh/\${kestrova_zsh_dir}\"
       TYPE FILE FILES \"${KESTROVA_DOCS_DIR}/_kestrova\")")
install(FILES ${KESTROVA_DOCS_DIR}/kestrova.fish
        DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)
# Debian's copyright, changelog and lintian overrides belong in the package only.
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright ${KESTROVA_CHANGELOG}
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT debian EXCLUDE_FROM_ALL)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME kestrova
        COMPONENT debian EXCLUDE_FROM_ALL)

# The Debian package: `make package` (cpack -G DEB). Depends comes from dpkg-shlibdeps; there
# are no maintainer scripts.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kestrova)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "kestrova developers <dev@kestrova.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "command-line client of an end-to-end-encrypted password vault")
set(CPACK_PACKAGE_DESCRIPTION "\
kestrova logs in to the vault service, unlocks the vault with the vault\n\
password and takes secrets straight from the shell: one value, a one-time\n\
code, ks:// references filled into a child's environment or a template, an\n\
OpenSSH configuration and AWS credential_process output. The service only\n\
ever sees ciphertext: every key is derived or unwrapped locally.")
# One package of the program's files and the Debian-only component.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENTS_ALL Unspecified debian)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
