# Third-party libraries, all from Debian packages (scripts/install-deps).
find_package(PkgConfig REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(Threads REQUIRED)
if(KESTROVA_STATIC_CURL)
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
add_library(ks::simdjson ALIAS PkgConfig::SIMDJSON)
pkg_check_modules(UTF8PROC REQUIRED IMPORTED_TARGET libutf8proc)
add_library(ks::utf8proc ALIAS PkgConfig::UTF8PROC)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
add_library(ks::re2 ALIAS PkgConfig::RE2)

if(KESTROVA_TESTS)
  find_package(GTest REQUIRED)
endif()
