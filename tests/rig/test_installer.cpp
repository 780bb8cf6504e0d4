// Test rig: a stand-in installer. It writes its command line and working directory, one per line, to
// the file that NORVETH_TEST_INSTALLER_RECORD names (if set) and exits with the code that
// NORVETH_TEST_INSTALLER_EXIT names (default 0). With NORVETH_TEST_INSTALLER_WAIT set to a file name it
// keeps running, after writing the record, until that file exists (at most five minutes), so that a test
// can act while the installer runs.
//   test-installer.exe --probe FILE   exits 0 when FILE can be neither opened for writing nor deleted
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {
std::string utf8(const std::wstring& text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size > 0 ? size : 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out.data(), size, nullptr, nullptr);
    out.pop_back();
    return out;
}

std::wstring variable(const wchar_t* name) {
    wchar_t value[32768];
    const DWORD length = GetEnvironmentVariableW(name, value, 32768);
    return length > 0 && length < 32768 ? std::wstring(value, length) : std::wstring();
}
}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc == 3 && std::wcscmp(argv[1], L"--probe") == 0) {
        const HANDLE writer = CreateFileW(argv[2], GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          nullptr, OPEN_EXISTING, 0, nullptr);
        const bool can_write = writer != INVALID_HANDLE_VALUE;
        if (can_write) CloseHandle(writer);
        const bool can_delete = DeleteFileW(argv[2]) != FALSE;
        return can_write || can_delete ? 1 : 0;
    }

    const std::wstring record = variable(L"NORVETH_TEST_INSTALLER_RECORD");
    if (!record.empty()) {
        wchar_t directory[MAX_PATH + 1];
        const DWORD length = GetCurrentDirectoryW(MAX_PATH + 1, directory);
        if (FILE* file = _wfopen(record.c_str(), L"wb")) {
            const std::string lines = utf8(GetCommandLineW()) + "\n" + utf8(length > 0 ? directory : L"") + "\n";
            std::fwrite(lines.data(), 1, lines.size(), file);
            std::fclose(file);
        }
    }
    const std::wstring release = variable(L"NORVETH_TEST_INSTALLER_WAIT");
    if (!release.empty()) {
        // A cap on the wait, so that a test that dies never leaves an installer behind for good.
        const ULONGLONG deadline = GetTickCount64() + 300'000;
        while (GetFileAttributesW(release.c_str()) == INVALID_FILE_ATTRIBUTES && GetTickCount64() < deadline) {
            Sleep(50);
        }
    }
    const std::wstring code = variable(L"NORVETH_TEST_INSTALLER_EXIT");
    return code.empty() ? 0 : std::stoi(code);
}
