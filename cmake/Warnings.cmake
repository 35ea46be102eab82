# Every target of ours links this: warnings are errors across the tree.
add_library(kestrovia_warnings INTERFACE)
target_compile_options(kestrovia_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
  -Wcast-align -Wunused -Woverloaded-virtual -Wconversion -Wsign-conversion
  -Wformat=2 -Werror)
