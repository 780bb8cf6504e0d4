// Ownership of WinHTTP's handles (sessions, connections, requests).
#pragma once

#include <windows.h>
#include <winhttp.h>

#include "window/win32_handle.h"

namespace norveth {

namespace handle_traits {
struct Internet {
    using Handle = HINTERNET;
    static Handle invalid() { return nullptr; }
    static void close(Handle h) { WinHttpCloseHandle(h); }
};
}  // namespace handle_traits

using UniqueInternet = UniqueHandle<handle_traits::Internet>;

}  // namespace norveth
