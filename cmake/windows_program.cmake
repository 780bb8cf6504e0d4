# A Windows executable of ours: Unicode entry point (wmain or wWinMain), and for GUI programs the
# windows subsystem. Size, static linking and stripping come from the toolchain file.
function(norveth_windows_program target subsystem)
  target_link_options(${target} PRIVATE -municode)
  if(subsystem STREQUAL "GUI")
    target_link_options(${target} PRIVATE -mwindows)
  endif()
  norveth_warnings(${target})
endfunction()
