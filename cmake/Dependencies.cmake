# Third-party libraries, all from Debian packages (scripts/install-deps).
find_package(PkgConfig REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(CURL REQUIRED)
find_package(Threads REQUIRED)

pkg_check_modules(SIMDJSON REQUIRED IMPORTED_TARGET simdjson)
add_library(ks::simdjson ALIAS PkgConfig::SIMDJSON)
pkg_check_modules(UTF8PROC REQUIRED IMPORTED_TARGET libutf8proc)
add_library(ks::utf8proc ALIAS PkgConfig::UTF8PROC)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
add_library(ks::re2 ALIAS PkgConfig::RE2)

if(KESTROVA_TESTS)
  find_package(GTest REQUIRED)
endif()
