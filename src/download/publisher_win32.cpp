/*
 * Checks the Authenticode signature of a downloaded file through WinVerifyTrust, using a local
 * copy of WINTRUST_DATA that reaches pSignatureSettings. check_publisher rewinds the handle, fills
 * the file and trust structures, and turns any nonzero result into a PublisherRejected failure
 * that carries the code in hex.
 */
#include "download/publisher_win32.h"

#include <softpub.h>
#include <wintrust.h>

#include <cstddef>
#include <cstdio>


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
// These asserts keep the local layout in step with the system header, so every field
// WinVerifyTrust reads sits where it expects, and cbStruct reports 88 bytes.
static_assert(sizeof(TrustData) == 88);
static_assert(offsetof(TrustData, pFile) == offsetof(WINTRUST_DATA, pFile));
static_assert(offsetof(TrustData, dwUIContext) == offsetof(WINTRUST_DATA, dwUIContext));
static_assert(sizeof(WINTRUST_FILE_INFO) == 32);

// Writes eight uppercase hex digits, so -1 becomes "0xFFFFFFFF"; those 10 characters plus the
// terminator fit the 16-byte buffer.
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

    // Zero-initialising leaves pSignatureSettings and the other unset pointers null. Revocation is
    // not checked and no UI is shown, and with WTD_STATEACTION_IGNORE no state handle is returned,
    // so nothing needs closing.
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

}  // namespace norveth
