# Compiler flags of the libFuzzer build. Included by the top-level CMakeLists
# before the libraries, so that the code under test carries the coverage
# counters the fuzzer steers by and the sanitizers' checks; the fuzz targets
# themselves add the fuzzer's own main (fuzz/CMakeLists.txt).
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "VELUMET_FUZZ needs clang++ (-DCMAKE_CXX_COMPILER=clang++)")
endif()
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined
                    -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
add_link_options(-fsanitize=address,undefined)
# Library templates left out of the coverage counts (see the list). Its hash
# stands in every compile command as a definition, so that a change to the
# list rebuilds every object, and the compiler cache, which does not read the
# list, cannot hand back one built with the old list.
set(uninstrumented ${CMAKE_CURRENT_LIST_DIR}/uninstrumented.txt)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${uninstrumented})
file(SHA1 ${uninstrumented} uninstrumented_hash)
add_compile_options(-fsanitize-coverage-ignorelist=${uninstrumented})
add_compile_definitions(VELUMET_UNINSTRUMENTED_SHA1=${uninstrumented_hash})
