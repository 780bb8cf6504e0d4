// The setup program from start-up to exit, on the process's first thread.
#pragma once

#include <windows.h>

#include <memory>

#include "window/setup_window_win32.h"

namespace norveth {

// Start-up up to the window state: the class, the window on the monitor under the mouse with its dark
// frame, the drawing factories, text styles and links, the mailbox and the HTTP client. None when any
// of it fails, with everything made so far released again (the window destroyed). Registers the class,
// so it succeeds once per process.
[[nodiscard]] std::unique_ptr<WindowState> start_window(HINSTANCE instance);

// Makes the window, runs the message loop until the window is gone and, after a cancel, gives the install
// worker up to 10 seconds to clean up. A start-up that fails shows nothing. The exit code is always 0:
// the program reports through its window only.
[[nodiscard]] int run_setup();

}  // namespace norveth
