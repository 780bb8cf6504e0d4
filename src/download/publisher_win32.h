// The last steps of the install run: Windows confirms the publisher, then the installer runs.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

#include "download/install.h"
#include "window/win32_handle.h"

namespace norveth {

// Rewinds `file` and asks WinVerifyTrust about the very bytes behind it. Fails with DownloadFailed when
// the rewind fails, PublisherRejected when Windows does not confirm the signature.
[[nodiscard]] std::optional<RunFailure> check_publisher(HANDLE file, const std::wstring& path);

// Commits to installing (the phase moves to Installing, or the run was cancelled), starts the installer
// with "/S /R", closes `file` once the process exists, waits for it and turns its exit code into the
// outcome. `file` is closed in every case.
[[nodiscard]] InstallOutcome launch_installer(UniqueFile file, const std::wstring& path,
                                              InstallProgress& progress);

}  // namespace norveth
