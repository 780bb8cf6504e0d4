# Delay-loaded system DLLs. The setup program is started from a Downloads folder, beside whatever else
# lies there, and Windows looks for an imported DLL that is not a KnownDLL in the program's own folder
# first: a planted winhttp.dll would run inside the program before its first line. A delay-loaded DLL
# is loaded at its first call instead, by mingw's __delayLoadHelper2 through LoadLibrary, which the entry
# point has by then restricted to system32 (SetDefaultDllDirectories). tests/imports_test.py keeps the
# import tables to KnownDLLs; tests/planted_dll_test.py plants a DLL.
#
# norveth_delay_import(NAME) makes the target delay::NAME: an import library that dlltool builds from
# cmake/delay/NAME.def (the functions we call) at build time, linked in place of the usual -lNAME.
function(norveth_delay_import name)
  set(def "${CMAKE_SOURCE_DIR}/cmake/delay/${name}.def")
  set(library "${CMAKE_BINARY_DIR}/delay/lib${name}_delay.a")
  add_custom_command(
    OUTPUT "${library}"
    COMMAND "${CMAKE_DLLTOOL}" -d "${def}" -y "${library}"
    DEPENDS "${def}"
    COMMENT "Delay-load import library for ${name}.dll")
  add_custom_target(${name}-delay-import DEPENDS "${library}")
  add_library(delay::${name} STATIC IMPORTED GLOBAL)
  set_target_properties(delay::${name} PROPERTIES IMPORTED_LOCATION "${library}")
  add_dependencies(delay::${name} ${name}-delay-import)
endfunction()
