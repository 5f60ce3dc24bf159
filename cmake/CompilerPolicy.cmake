# One interface target carries the language standard, the warnings and the
# sanitizer switches; every target of the tree links it.
add_library(kestrova_policy INTERFACE)
target_compile_features(kestrova_policy INTERFACE cxx_std_20)
set(CMAKE_CXX_EXTENSIONS OFF)

target_compile_options(kestrova_policy INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
  -Wcast-align -Woverloaded-virtual -Wimplicit-fallthrough
  $<$<BOOL:${KESTROVA_WERROR}>:-Werror>)
target_compile_definitions(kestrova_policy INTERFACE
  QT_NO_CAST_FROM_ASCII QT_NO_CONTEXTLESS_CONNECT _FILE_OFFSET_BITS=64)

# Programs and libraries resolve every symbol at start and keep their
# relocations read-only afterwards (full RELRO), as Debian's packages do.
target_link_options(kestrova_policy INTERFACE LINKER:-z,relro LINKER:-z,now)

set(_kestrova_sanitizers "")
if(KESTROVA_ASAN)
  list(APPEND _kestrova_sanitizers address)
endif()
if(KESTROVA_UBSAN)
  list(APPEND _kestrova_sanitizers undefined)
endif()
if(_kestrova_sanitizers)
  list(JOIN _kestrova_sanitizers "," _kestrova_sanitize_list)
  target_compile_options(kestrova_policy INTERFACE
    -fsanitize=${_kestrova_sanitize_list} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  target_link_options(kestrova_policy INTERFACE -fsanitize=${_kestrova_sanitize_list})
endif()

# A fuzzing build instruments every library for coverage, so libFuzzer is
# guided inside the parsers and not only in the entry points.
if(KESTROVA_BUILD_FUZZ)
  target_compile_options(kestrova_policy INTERFACE -fsanitize=fuzzer-no-link,address,undefined
                         -fno-omit-frame-pointer)
  target_link_options(kestrova_policy INTERFACE -fsanitize=address,undefined)
endif()
