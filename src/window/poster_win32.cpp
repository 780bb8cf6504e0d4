/*
 * Builds the Wake that posts WM_SETUP_EVENT to the setup window, carrying the HWND in Wake's
 * integer target through bit_cast.
 */
#include "window/poster_win32.h"

#include <bit>

namespace norveth {

namespace {
void post_setup_event(std::uintptr_t target) {
    PostMessageW(std::bit_cast<HWND>(target), WM_SETUP_EVENT, 0, 0);
}
}  // namespace

Wake window_wake(HWND window) {
    return {post_setup_event, std::bit_cast<std::uintptr_t>(window)};
}

}  // namespace norveth
