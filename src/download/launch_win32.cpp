#include "download/launch_win32.h"

#include <shellapi.h>

#include "window/win32_text.h"

namespace norveth {

namespace {
constexpr ULONG LAUNCH_MASK = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
static_assert(LAUNCH_MASK == 0x540);
static_assert(sizeof(SHELLEXECUTEINFOW) == 112);
}  // namespace

InstallOutcome launch_installer(UniqueFile file, const std::wstring& path, InstallProgress& progress) {
    if (!progress.advance(InstallPhase::Verifying, InstallPhase::Installing)) return InstallOutcome::Cancelled;

    // The shell may run the file's handler through COM; whether COM could be set up does not matter.
    const ComInit com;

    // The installer starts in its own folder, never in the setup program's working directory: that is
    // usually Downloads, where a planted DLL would wait for the elevated installer to load it by name.
    const std::wstring directory = path.substr(0, path.find_last_of(L'\\'));
    const auto parameters = widen(INSTALLER_PARAMETERS);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = LAUNCH_MASK;
    info.lpFile = path.c_str();
    info.lpParameters = parameters->c_str();
    info.lpDirectory = directory.c_str();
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
