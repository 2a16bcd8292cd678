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
