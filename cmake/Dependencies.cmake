# Third-party libraries, all from Debian packages (scripts/install-deps); for the Windows cross
# build (cmake/toolchain-mingw64.cmake), static libraries cross-built from Debian's sources by
# scripts/build-win-deps into KESTROVA_WIN_PREFIX.
find_package(PkgConfig REQUIRED)
if(WIN32)
  if(NOT KESTROVA_WIN_PREFIX)
    message(FATAL_ERROR "the Windows build needs -DKESTROVA_WIN_PREFIX=$(scripts/build-win-deps)")
  endif()
  set(OPENSSL_ROOT_DIR ${KESTROVA_WIN_PREFIX})
  set(OPENSSL_USE_STATIC_LIBS TRUE)
endif()
find_package(OpenSSL 3 REQUIRED)
find_package(Threads REQUIRED)
if(WIN32)
  # The static OpenSSL calls into Winsock, the certificate store, the window station check of
  # its random source and the registry.
  foreach(lib OpenSSL::Crypto OpenSSL::SSL)
    set_property(TARGET ${lib} APPEND PROPERTY INTERFACE_LINK_LIBRARIES ws2_32 crypt32 user32 advapi32)
  endforeach()
  # The static libcurl over Schannel: CURL_STATICLIB drops the DLL imports from its header;
  # the system libraries are those of its pkg-config file (ws2_32, bcrypt, advapi32, crypt32,
  # secur32 for Schannel).
  pkg_check_modules(CURL_WIN REQUIRED libcurl)
  find_library(KESTROVA_CURL_LIBRARY NAMES libcurl.a PATHS ${KESTROVA_WIN_PREFIX}/lib NO_DEFAULT_PATH)
  set(curl_system_libs ${CURL_WIN_STATIC_LIBRARIES})
  list(REMOVE_ITEM curl_system_libs curl)
  add_library(CURL::libcurl STATIC IMPORTED)
  set_target_properties(CURL::libcurl PROPERTIES
    IMPORTED_LOCATION ${KESTROVA_CURL_LIBRARY}
    INTERFACE_INCLUDE_DIRECTORIES ${KESTROVA_WIN_PREFIX}/include
    INTERFACE_COMPILE_DEFINITIONS CURL_STATICLIB
    INTERFACE_LINK_LIBRARIES "${curl_system_libs};ws2_32;crypt32;secur32;bcrypt;advapi32")
elseif(KESTROVA_STATIC_CURL)
  # A static libcurl with only HTTP(S) and proxies, over the system's shared OpenSSL, built
  # once per machine from Debian's curl source and cached (scripts/build-min-curl).
  execute_process(COMMAND ${PROJECT_SOURCE_DIR}/scripts/build-min-curl
                  OUTPUT_VARIABLE min_curl_prefix OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE min_curl_result)
  if(NOT min_curl_result EQUAL 0)
    message(FATAL_ERROR "scripts/build-min-curl failed; -DKESTROVA_STATIC_CURL=OFF uses the system libcurl")
  endif()
  # The headers are those of the system's development package where it is installed (the
  # same version: the script builds the source of the installed package), so that switching
  # the option relinks rather than recompiles.
  find_path(KESTROVA_CURL_HEADERS curl/curl.h PATHS ${min_curl_prefix}/include)
  add_library(CURL::libcurl STATIC IMPORTED)
  set_target_properties(CURL::libcurl PROPERTIES
    IMPORTED_LOCATION ${min_curl_prefix}/lib/libcurl.a
    INTERFACE_LINK_LIBRARIES "OpenSSL::SSL;OpenSSL::Crypto;Threads::Threads")
  if(NOT KESTROVA_CURL_HEADERS STREQUAL "/usr/include")
    set_target_properties(CURL::libcurl PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${KESTROVA_CURL_HEADERS})
  endif()
else()
  find_package(CURL REQUIRED)
endif()

pkg_check_modules(SIMDJSON REQUIRED IMPORTED_TARGET simdjson)
pkg_check_modules(UTF8PROC REQUIRED IMPORTED_TARGET libutf8proc)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
if(KESTROVA_STATIC_LIBS)
  # Every shared library costs the dynamic loader symbol lookups at each start; these are
  # linked in instead (only OpenSSL, which takes security updates, and libc stay shared).
  # Debian ships simdjson only shared, and its libre2.a is not position-independent (it cannot
  # go into the loadable part of the program): both are compiled from the source of the
  # installed version (scripts/fetch-source), simdjson from its single-file build.
  function(kestrova_fetch_source dev out)
    execute_process(COMMAND ${PROJECT_SOURCE_DIR}/scripts/fetch-source ${dev}
                    OUTPUT_VARIABLE dir OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "scripts/fetch-source ${dev} failed; -DKESTROVA_STATIC_LIBS=OFF links the shared libraries")
    endif()
    set(${out} ${dir} PARENT_SCOPE)
  endfunction()
  kestrova_fetch_source(libsimdjson-dev simdjson_src)
  add_library(ks_simdjson_static STATIC ${simdjson_src}/singleheader/simdjson.cpp)
  target_compile_features(ks_simdjson_static PUBLIC cxx_std_17)
  target_compile_options(ks_simdjson_static PRIVATE -w)
  # The same settings as the shared build's (they change the library's own classes).
  target_compile_definitions(ks_simdjson_static PUBLIC SIMDJSON_THREADS_ENABLED=1)
  target_link_libraries(ks_simdjson_static PUBLIC Threads::Threads)
  add_library(ks::simdjson ALIAS ks_simdjson_static)
  find_library(KESTROVA_UTF8PROC_A NAMES libutf8proc.a REQUIRED)
  add_library(ks::utf8proc STATIC IMPORTED)
  set_target_properties(ks::utf8proc PROPERTIES IMPORTED_LOCATION ${KESTROVA_UTF8PROC_A})
  # RE2 of this release needs only the threads library. Debian's source leaves out the
  # generated tables; they are made as Debian makes them, the Unicode ones from Debian's
  # Unicode data (perl, python3-six, unicode-data).
  kestrova_fetch_source(libre2-dev re2_src)
  set(re2_tables ${CMAKE_BINARY_DIR}/re2-tables)
  file(MAKE_DIRECTORY ${re2_tables}/re2)
  foreach(table perl_groups unicode_casefold unicode_groups)
    if(table STREQUAL perl_groups)
      set(generator perl ${re2_src}/re2/make_perl_groups.pl)
    else()
      set(generator python3 ${re2_src}/re2/make_${table}.py)
    endif()
    add_custom_command(OUTPUT ${re2_tables}/re2/${table}.cc
                       COMMAND ${generator} > ${re2_tables}/re2/${table}.cc
                       WORKING_DIRECTORY ${re2_src}/re2 VERBATIM)
    list(APPEND re2_generated ${re2_tables}/re2/${table}.cc)
  endforeach()
  set(re2_sources bitstate compile dfa filtered_re2 mimics_pcre nfa onepass parse prefilter
      prefilter_tree prog re2 regexp set simplify stringpiece tostring)
  list(TRANSFORM re2_sources PREPEND ${re2_src}/re2/)
  list(TRANSFORM re2_sources APPEND .cc)
  add_library(ks_re2_static STATIC ${re2_sources} ${re2_generated}
              ${re2_src}/util/rune.cc ${re2_src}/util/strutil.cc)
  # Its own headers are those the system installed for the same version.
  target_include_directories(ks_re2_static PRIVATE ${re2_src})
  target_compile_options(ks_re2_static PRIVATE -w)
  target_link_libraries(ks_re2_static PUBLIC Threads::Threads)
  add_library(ks::re2 ALIAS ks_re2_static)
else()
  add_library(ks::simdjson ALIAS PkgConfig::SIMDJSON)
  add_library(ks::utf8proc ALIAS PkgConfig::UTF8PROC)
  add_library(ks::re2 ALIAS PkgConfig::RE2)
endif()

if(KESTROVA_TESTS)
  find_package(GTest REQUIRED)
endif()
