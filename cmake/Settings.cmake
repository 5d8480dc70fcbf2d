# Warnings and build settings shared by every target (an INTERFACE target, linked everywhere).
add_library(kestrova_settings INTERFACE)
target_compile_options(kestrova_settings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align -Wunused
  -Woverloaded-virtual -Wimplicit-fallthrough -Wconversion -Wsign-conversion
  $<$<CONFIG:Debug>:-D_GLIBCXX_ASSERTIONS>
  # g++ 12 reports false -Wrestrict positives inside std::string at -O3 (GCC bug 105329).
  $<$<CXX_COMPILER_ID:GNU>:-Wno-restrict>)
if(KESTROVA_WERROR)
  target_compile_options(kestrova_settings INTERFACE -Werror)
endif()
if(KESTROVA_SANITIZE)
  target_compile_options(kestrova_settings INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(kestrova_settings INTERFACE -fsanitize=address,undefined)
endif()

if(WIN32)
  # A console program: no GDI, whose <windows.h> macros (GetObject and the like) would rename
  # the project's own functions in every file that sees <windows.h> through libcurl's header.
  target_compile_definitions(kestrova_settings INTERFACE NOGDI)
  # The application manifest (the UTF-8 code page) as a resource, for kestrova.exe and for the
  # test programs, which run the same code under the same code page.
  enable_language(RC)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/kestrova.manifest.in
                 ${PROJECT_BINARY_DIR}/windows/kestrova.manifest @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/kestrova.rc.in
                 ${PROJECT_BINARY_DIR}/windows/kestrova.rc @ONLY)
  set(KESTROVA_WIN_RESOURCES ${PROJECT_BINARY_DIR}/windows/kestrova.rc)
endif()
