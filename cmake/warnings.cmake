# Our own targets compile with every useful warning, as errors; third-party code keeps its own settings.
function(norveth_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Werror
    -Wshadow -Wconversion -Wsign-conversion -Wold-style-cast -Wnon-virtual-dtor
    -Woverloaded-virtual -Wnull-dereference -Wimplicit-fallthrough -Wcast-qual -Wformat=2)
endfunction()
