// Windows confirms the downloaded installer's publisher.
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

}  // namespace norveth
