#include "window/open_link_win32.h"

#include <windows.h>
#include <shellapi.h>

#include "window/win32_handle.h"
#include "window/win32_text.h"

namespace norveth {

void open_link(std::string_view url) {
    // The shell may hand the address to its handler through COM.
    const ComInit com;
    const auto address = widen(url);
    if (!address) return;
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOASYNC;
    info.lpFile = address->c_str();
    info.nShow = SW_SHOWNORMAL;
    (void)ShellExecuteExW(&info);
}

}  // namespace norveth
