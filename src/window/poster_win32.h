// Waking the setup window from a worker thread.
#pragma once

#include <windows.h>

#include "window/poster.h"

namespace norveth {

// Posted to the setup window after each enqueue; its handler drains the mailbox.
inline constexpr UINT WM_SETUP_EVENT = WM_APP + 1;

// A wake that posts WM_SETUP_EVENT to the window. A failed post is ignored: the event stays queued for
// the next drain.
[[nodiscard]] Wake window_wake(HWND window);

}  // namespace norveth
