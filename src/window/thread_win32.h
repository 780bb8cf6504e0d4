// Detached worker threads.
#pragma once

#include <windows.h>

#include <memory>
#include <utility>

#include "window/win32_handle.h"

namespace norveth {

// Runs `body` on a new thread that nobody joins; it ends when the body returns. False when Windows could
// not start a thread: the body is then destroyed unrun, on this thread.
template <class Body>
[[nodiscard]] bool start_detached(Body body) {
    auto owned = std::make_unique<Body>(std::move(body));
    const auto run = [](void* parameter) -> DWORD {
        const std::unique_ptr<Body> mine(static_cast<Body*>(parameter));
        (*mine)();
        return 0;
    };
    const UniqueKernelHandle thread(CreateThread(nullptr, 0, run, owned.get(), 0, nullptr));
    if (!thread) return false;
    (void)owned.release();  // the thread has it now
    return true;
}

}  // namespace norveth
