// The install run's last step: the checked installer runs, and its exit code decides the outcome.
#pragma once

#include <windows.h>

#include <string>

#include "download/install.h"
#include "window/win32_handle.h"

namespace norveth {

// Commits to installing (the phase moves to Installing, or the run was cancelled), starts the installer
// with "/S /R", closes `file` once the process exists, waits for it and turns its exit code into the
// outcome. `file` is closed in every case.
[[nodiscard]] InstallOutcome launch_installer(UniqueFile file, const std::wstring& path,
                                              InstallProgress& progress);

}  // namespace norveth
