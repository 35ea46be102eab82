# kestrovia_add_fuzzer(name source... LIBS lib...): a libFuzzer target, built
# only with KESTROVIA_FUZZ=ON and clang. The whole tree is then instrumented
# for coverage so that the fuzzer sees inside our libraries too.
if(KESTROVIA_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "KESTROVIA_FUZZ needs clang (CXX=clang++)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

function(kestrovia_add_fuzzer name)
  if(NOT KESTROVIA_FUZZ)
    return()
  endif()
  cmake_parse_arguments(FUZZ "" "" "LIBS" ${ARGN})
  add_executable(${name} ${FUZZ_UNPARSED_ARGUMENTS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${FUZZ_LIBS} kestrovia_warnings)
endfunction()
