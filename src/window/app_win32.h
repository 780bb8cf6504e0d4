// The setup program from start-up to exit, on the process's first thread.
#pragma once

namespace norveth {

// Makes the window, runs the message loop until the window is gone and, after a cancel, gives the install
// worker up to 10 seconds to clean up. A start-up that fails shows nothing. The exit code is always 0:
// the program reports through its window only.
[[nodiscard]] int run_setup();

}  // namespace norveth
