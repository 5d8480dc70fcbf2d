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
