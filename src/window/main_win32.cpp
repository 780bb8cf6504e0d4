// NorvethSetup.exe: the setup program's entry point.
#include <windows.h>

#include "window/app_win32.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    // Before any DLL loads on demand: the program runs from a downloads folder, beside whatever lies
    // there, so DLLs come from the system folder only.
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
    return norveth::run_setup();
}
