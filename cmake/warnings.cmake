# Our own targets compile with every useful warning, as errors; third-party code keeps its own settings.
# Only the compilers get them: windres, which compiles the resource script, knows none.
function(norveth_warnings target)
  set(warnings
    -Wall -Wextra -Wpedantic -Werror
    -Wshadow -Wconversion -Wsign-conversion -Wold-style-cast -Wnon-virtual-dtor
    -Woverloaded-virtual -Wnull-dereference -Wimplicit-fallthrough -Wcast-qual -Wformat=2)
  target_compile_options(${target} PRIVATE "$<$<COMPILE_LANGUAGE:C,CXX>:${warnings}>")
endfunction()
