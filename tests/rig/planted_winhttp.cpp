// Test rig: a DLL planted beside a program under a system DLL's name; it is built as winhttp.dll. When a
// loader takes it, it leaves a marker file at the path in NORVETH_PLANT_MARKER, naming the program that
// loaded it, so the planted-DLL test sees whether the program was fooled.
// This file stands in for winhttp itself: the header then declares its functions as ours, not imported.
#define _WINHTTP_INTERNAL_
#include <windows.h>

#include "window/win32_handle.h"

namespace {

void leave_marker() {
    wchar_t marker[MAX_PATH];
    const DWORD length = GetEnvironmentVariableW(L"NORVETH_PLANT_MARKER", marker, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return;
    const norveth::UniqueFile file(
        CreateFileW(marker, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return;
    wchar_t program[MAX_PATH];
    const DWORD chars = GetModuleFileNameW(nullptr, program, MAX_PATH);
    DWORD written = 0;
    WriteFile(file.get(), program, chars * sizeof(wchar_t), &written, nullptr);
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) leave_marker();
    return TRUE;
}

// The one function the control program imports, so that the loader can bind its import to this file.
extern "C" __declspec(dllexport) BOOL WINAPI WinHttpCheckPlatform() { return FALSE; }
