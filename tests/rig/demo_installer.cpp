// The demo's installer: what the setup program downloads, checks and runs in script/demo. Started with
// "/S /R" it installs a small, visible "Norveth" into the user's local application data and exits 0:
//   %LOCALAPPDATA%\Programs\Norveth\README.txt        what this is, its version
//   %LOCALAPPDATA%\Programs\Norveth\Norveth.dat       the payload it carries (which gives the download
//                                                      its length)
//   %LOCALAPPDATA%\Programs\Norveth\install-record.txt when it started and ended (Unix ms), its command
//                                                      line and working directory: the demo's report
//   HKCU\...\Uninstall\Norveth                         the entry Windows lists the program under
// Writing the payload is spread over about two seconds, so that a person watching sees the setup
// window's "Installing" screen. Without "/S" it says what it is and exits 2; on any failure it exits 1.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "window/win32_handle.h"
#include "window/win32_text.h"

namespace {

constexpr int PAYLOAD = 201;  // RCDATA resource (demo_installer.rc)
constexpr DWORD WRITE_MS = 2000;

std::uint64_t unix_ms() {
    FILETIME now{};
    GetSystemTimePreciseAsFileTime(&now);
    const std::uint64_t ticks = (std::uint64_t{now.dwHighDateTime} << 32) | now.dwLowDateTime;
    return ticks / 10'000 - 11'644'473'600'000ULL;
}

bool write_file(const std::wstring& path, std::string_view data, DWORD spread_ms = 0) {
    const norveth::UniqueFile file(
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return false;
    constexpr std::size_t PIECE = 1 << 20;
    const auto pieces = static_cast<DWORD>(data.size() / PIECE + 1);
    for (std::size_t offset = 0; offset < data.size(); offset += PIECE) {
        const auto size = static_cast<DWORD>(std::min(PIECE, data.size() - offset));
        DWORD written = 0;
        if (!WriteFile(file.get(), data.data() + offset, size, &written, nullptr) || written != size) return false;
        Sleep(spread_ms / pieces);
    }
    return true;
}

std::string_view payload() {
    HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(PAYLOAD), MAKEINTRESOURCEW(10));  // RT_RCDATA
    HGLOBAL loaded = found ? LoadResource(nullptr, found) : nullptr;
    const void* bytes = loaded ? LockResource(loaded) : nullptr;
    return bytes ? std::string_view(static_cast<const char*>(bytes), SizeofResource(nullptr, found)) : "";
}

bool set_value(HKEY key, const wchar_t* name, const std::wstring& value) {
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
}

bool register_program(const std::wstring& folder, const std::wstring& version) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Norveth", 0,
                        nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS) {
        return false;
    }
    const bool done = set_value(key, L"DisplayName", L"Norveth") && set_value(key, L"DisplayVersion", version) &&
                      set_value(key, L"Publisher", L"Norveth (demo)") &&
                      set_value(key, L"InstallLocation", folder) &&
                      set_value(key, L"UninstallString", L"cmd /c rmdir /s /q \"" + folder + L"\"");
    RegCloseKey(key);
    return done;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR command_line, int) {
    const std::uint64_t started = unix_ms();
    const std::wstring_view arguments(command_line);
    if (arguments.find(L"/S") == std::wstring_view::npos) {
        MessageBoxW(nullptr, L"This is the Norveth demo installer. NorvethSetup.exe runs it with /S /R.",
                    L"Norveth demo installer", MB_OK | MB_ICONINFORMATION);
        return 2;
    }
    wchar_t base[MAX_PATH + 1];
    const DWORD length = GetEnvironmentVariableW(L"LOCALAPPDATA", base, MAX_PATH + 1);
    if (length == 0 || length > MAX_PATH) return 1;
    const std::wstring programs = std::wstring(base) + L"\\Programs";
    const std::wstring folder = programs + L"\\Norveth";
    CreateDirectoryW(programs.c_str(), nullptr);
    CreateDirectoryW(folder.c_str(), nullptr);
    const std::wstring version = L"" NORVETH_DEMO_VERSION;

    const std::string readme = "Norveth " + norveth::narrow(version) +
                               " (demo)\r\n\r\nInstalled by NorvethSetup.exe, which downloaded this installer, "
                               "checked its minisign signature and its Authenticode signature, and ran it "
                               "with /S /R.\r\n";
    if (!write_file(folder + L"\\README.txt", readme)) return 1;
    if (!write_file(folder + L"\\Norveth.dat", payload(), WRITE_MS)) return 1;
    if (!register_program(folder, version)) return 1;

    wchar_t directory[MAX_PATH + 1];
    const DWORD directory_length = GetCurrentDirectoryW(MAX_PATH + 1, directory);
    const std::string record = "started " + std::to_string(started) + "\r\nended " + std::to_string(unix_ms()) +
                               "\r\ncommand " + norveth::narrow(GetCommandLineW()) + "\r\ndirectory " +
                               norveth::narrow(directory_length > 0 ? directory : L"") + "\r\n";
    return write_file(folder + L"\\install-record.txt", record) ? 0 : 1;
}
