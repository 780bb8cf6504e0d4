// The setup window's shell rules on a real window: the frameless client area, the caption band, the
// state slot's borrow, keys, and the window operations that run only after the borrow ends. No worker
// is started: the state is made without the first manifest fetch.
#include "window/app_win32.h"

#include <gtest/gtest.h>

namespace norveth {

namespace {

// The window state as the window procedure left it; inside a handler it would be borrowed.
template <class Check>
void inspect(Check&& check) {
    ASSERT_TRUE(with_state([&](WindowState& state, WindowOps&) { check(state); }));
}

LPARAM screen_point(HWND window, int x, int y) {
    RECT frame{};
    GetWindowRect(window, &frame);
    return MAKELPARAM(frame.left + x, frame.top + y);
}

TEST(SetupWindow, ShellRulesOnARealWindow) {
    auto made = start_window(GetModuleHandleW(nullptr));
    ASSERT_TRUE(made);
    const HWND window = made->window;
    ASSERT_EQ(made->dpi, 96u) << "the test prefix runs at 96 DPI";
    put_state(std::move(made));
    ShowWindow(window, SW_SHOWNORMAL);

    // The client area is the whole window: no frame, no caption of the system's.
    RECT frame{};
    RECT client{};
    GetWindowRect(window, &frame);
    GetClientRect(window, &client);
    EXPECT_EQ(frame.right - frame.left, 520);
    EXPECT_EQ(frame.bottom - frame.top, 340);
    EXPECT_EQ(client.right, 520);
    EXPECT_EQ(client.bottom, 340);

    // The top band drags the window, except over the close glyph.
    EXPECT_EQ(SendMessageW(window, WM_NCHITTEST, 0, screen_point(window, 10, 10)), HTCAPTION);
    EXPECT_EQ(SendMessageW(window, WM_NCHITTEST, 0, screen_point(window, 490, 10)), HTCLIENT);
    EXPECT_EQ(SendMessageW(window, WM_NCHITTEST, 0, screen_point(window, 10, 40)), HTCLIENT);

    // A message sent while the state is borrowed gets the default handling and leaves the state alone:
    // the window erases nothing itself (1), the default handling of a class without a brush erases
    // nothing either and says so (0).
    const HDC dc = GetDC(window);
    EXPECT_EQ(SendMessageW(window, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0), 1);
    inspect([&](WindowState&) {
        EXPECT_FALSE(with_state([](WindowState&, WindowOps&) {}));
        EXPECT_EQ(SendMessageW(window, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0), 0);
        EXPECT_EQ(SendMessageW(window, WM_KEYDOWN, VK_TAB, 0), 0);
    });
    ReleaseDC(window, dc);
    inspect([](WindowState& state) { EXPECT_FALSE(state.model.focus) << "the Tab sent while borrowed"; });

    // Tab shows the focus on the first focusable element; held down, it keeps moving.
    EXPECT_EQ(SendMessageW(window, WM_KEYDOWN, VK_TAB, 0), 0);
    EXPECT_EQ(SendMessageW(window, WM_KEYDOWN, VK_TAB, 1 << 30), 0);
    inspect([](WindowState& state) {
        EXPECT_EQ(state.model.focus, Element::TermsLink);
        EXPECT_TRUE(state.model.focus_visible);
    });

    // The disabled Install presses nothing and takes no capture; the press hides the focus outline.
    SendMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(430, 300));
    EXPECT_EQ(GetCapture(), nullptr);
    inspect([](WindowState& state) {
        EXPECT_FALSE(state.pointer.pressed);
        EXPECT_FALSE(state.model.focus_visible);
    });
    SendMessageW(window, WM_LBUTTONUP, 0, MAKELPARAM(430, 300));

    // A new DPI: the scale changes at once, the window takes the suggested rectangle after the borrow.
    RECT suggested{100, 100, 880, 610};
    EXPECT_EQ(SendMessageW(window, WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested)), 0);
    GetWindowRect(window, &frame);
    EXPECT_EQ(frame.left, 100);
    EXPECT_EQ(frame.right - frame.left, 780);
    EXPECT_EQ(frame.bottom - frame.top, 510);
    inspect([](WindowState& state) { EXPECT_EQ(state.dpi, 144u); });
    // Cancel's rectangle [280, 286, 376, 322] in pixels at 144 DPI.
    const LPARAM cancel = MAKELPARAM(490, 450);

    // A press on Cancel takes the capture once the borrow has ended...
    SendMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, cancel);
    EXPECT_EQ(GetCapture(), window);
    inspect([](WindowState& state) { EXPECT_EQ(state.pointer.pressed, Element::SecondaryButton); });

    // ...and the release on it closes the window, which is destroyed only after the borrow.
    SendMessageW(window, WM_LBUTTONUP, 0, cancel);
    EXPECT_FALSE(IsWindow(window));
    MSG quit{};
    EXPECT_TRUE(PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    const auto state = take_state();
    ASSERT_TRUE(state);
    EXPECT_FALSE(state->wait_for_workers);
    EXPECT_EQ(state->model.focus, Element::SecondaryButton);
}

}  // namespace

}  // namespace norveth
