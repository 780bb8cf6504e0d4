#include "download/publisher_win32.h"

#include <objbase.h>
#include <shellapi.h>
#include <softpub.h>
#include <wintrust.h>

#include <cstddef>
#include <cstdio>

#include "window/win32_text.h"

namespace norveth {

namespace {

// WINTRUST_DATA as Windows 8 and later define it, up to pSignatureSettings: 88 bytes. The toolchain's
// headers end the structure before that member, 8 bytes short.
struct TrustData {
    DWORD cbStruct;
    LPVOID pPolicyCallbackData;
    LPVOID pSIPClientData;
    DWORD dwUIChoice;
    DWORD fdwRevocationChecks;
    DWORD dwUnionChoice;
    WINTRUST_FILE_INFO* pFile;
    DWORD dwStateAction;
    HANDLE hWVTStateData;
    WCHAR* pwszURLReference;
    DWORD dwProvFlags;
    DWORD dwUIContext;
    void* pSignatureSettings;
};
static_assert(sizeof(TrustData) == 88);
static_assert(offsetof(TrustData, pFile) == offsetof(WINTRUST_DATA, pFile));
static_assert(offsetof(TrustData, dwUIContext) == offsetof(WINTRUST_DATA, dwUIContext));
static_assert(sizeof(WINTRUST_FILE_INFO) == 32);
static_assert(sizeof(SHELLEXECUTEINFOW) == 112);

constexpr ULONG LAUNCH_MASK = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
static_assert(LAUNCH_MASK == 0x540);

std::string hex(long value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(value));
    return text;
}

}  // namespace

std::optional<RunFailure> check_publisher(HANDLE file, const std::wstring& path) {
    LARGE_INTEGER start{};
    if (!SetFilePointerEx(file, start, nullptr, FILE_BEGIN)) {
        return RunFailure{failed_outcome(SetupError::DownloadFailed), "publisher",
                          "cannot rewind the file (" + std::to_string(GetLastError()) + ")"};
    }
    WINTRUST_FILE_INFO file_info{};
    file_info.cbStruct = sizeof file_info;
    file_info.pcwszFilePath = path.c_str();
    file_info.hFile = file;

    TrustData data{};
    data.cbStruct = sizeof data;
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file_info;
    data.dwStateAction = WTD_STATEACTION_IGNORE;
    data.dwUIContext = WTD_UICONTEXT_EXECUTE;

    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    const LONG result = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    if (result != 0) {
        return RunFailure{failed_outcome(SetupError::PublisherRejected), "publisher",
                          "WinVerifyTrust " + hex(result)};
    }
    return std::nullopt;
}

InstallOutcome launch_installer(UniqueFile file, const std::wstring& path, InstallProgress& progress) {
    if (!progress.advance(InstallPhase::Verifying, InstallPhase::Installing)) return InstallOutcome::Cancelled;

    // The shell may run the file's handler through COM; its result does not matter here.
    (void)CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);

    const auto parameters = widen(INSTALLER_PARAMETERS);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = LAUNCH_MASK;
    info.lpFile = path.c_str();
    info.lpParameters = parameters->c_str();
    info.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&info)) {
        // A declined elevation prompt is the user's no, not a failure.
        return GetLastError() == ERROR_CANCELLED ? InstallOutcome::Cancelled
                                                 : failed_outcome(SetupError::LaunchFailed);
    }
    const UniqueKernelHandle process(info.hProcess);
    if (!process) return failed_outcome(SetupError::LaunchFailed);

    // The file could not change between the checks and the start; now the installer holds it.
    file.reset();
    if (WaitForSingleObject(process.get(), INFINITE) != WAIT_OBJECT_0) {
        return failed_outcome(SetupError::InstallerFailed);
    }
    DWORD exit_code = 1;
    if (!GetExitCodeProcess(process.get(), &exit_code) || exit_code != 0) {
        return failed_outcome(SetupError::InstallerFailed);
    }
    return InstallOutcome::Installed;
}

}  // namespace norveth
