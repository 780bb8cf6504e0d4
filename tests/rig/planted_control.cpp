// Test rig: the planted-DLL test's control. It imports winhttp the usual way, so Windows binds
// winhttp.dll before the entry point runs, and restricting the DLL search there comes too late: a
// winhttp.dll beside it is loaded. That the test sees this proves it can see a planted DLL at all.
#include <windows.h>
#include <winhttp.h>

int wmain() {
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
    return WinHttpCheckPlatform() ? 0 : 1;
}
