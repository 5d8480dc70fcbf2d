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
else()
  find_package(CURL REQUIRED)
endif()

pkg_check_modules(SIMDJSON REQUIRED IMPORTED_TARGET simdjson)
pkg_check_modules(UTF8PROC REQUIRED IMPORTED_TARGET libutf8proc)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
add_library(ks::simdjson ALIAS PkgConfig::SIMDJSON)
add_library(ks::utf8proc ALIAS PkgConfig::UTF8PROC)
add_library(ks::re2 ALIAS PkgConfig::RE2)

if(KESTROVA_TESTS)
  find_package(GTest REQUIRED)
endif()
