// The setup window's accessible object (Microsoft Active Accessibility), through which screen readers
// read and drive a window that draws every pixel itself. What it says comes from access.h.
#pragma once

#include <windows.h>

#include <optional>

#include "window/access.h"

namespace norveth {

// The answer to WM_GETOBJECT: for OBJID_CLIENT, a new accessible object of `window`, marshalled for the
// asking process; none for every other object id, which the default handling answers. Needs COM on the
// calling thread. The object holds only the window's handle and reaches the window state through the
// state slot at every call, so a reader may keep it after the window is gone: it then fails its calls.
[[nodiscard]] std::optional<LRESULT> answer_get_object(HWND window, WPARAM wparam, LPARAM lparam);

// The WinEvent raised for an event of access.h.
[[nodiscard]] DWORD win_event(AccessEvent::Kind kind);

}  // namespace norveth
