# AddressSanitizer and UndefinedBehaviorSanitizer for the whole tree, the
# programs that the tests start included.
if(KESTROVIA_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # g++ 12's flow analysis under the sanitizers reports uninitialised reads
    # inside libstdc++ (std::regex, std::function) that are not there.
    add_compile_options(-Wno-maybe-uninitialized)
  endif()
endif()
