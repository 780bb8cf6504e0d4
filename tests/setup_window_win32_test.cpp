// The setup window's shell rules on a real window: the frameless client area, the caption band, the
// state slot's borrow, keys, and the window operations that run only after the borrow ends. No worker
// is started: the state is made without the first manifest fetch.
#include "window/app_win32.h"

#include <oleacc.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "window/win32_handle.h"
#include "window/win32_text.h"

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
    UnregisterClassW(L"NorvethSetup", GetModuleHandleW(nullptr));
}

VARIANT child(LONG id) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = id;
    return v;
}

std::string name_of(IAccessible& object, LONG id) {
    BSTR name = nullptr;
    if (object.get_accName(child(id), &name) != S_OK) return "(none)";
    std::string out = narrow({name, SysStringLen(name)});
    SysFreeString(name);
    return out;
}

LONG int_of(HRESULT result, const VARIANT& v) { return result == S_OK && v.vt == VT_I4 ? v.lVal : -1; }

LONG role_of(IAccessible& object, LONG id) {
    VARIANT v;
    return int_of(object.get_accRole(child(id), &v), v);
}

LONG states_of(IAccessible& object, LONG id) {
    VARIANT v;
    return int_of(object.get_accState(child(id), &v), v);
}

LONG child_count(IAccessible& object) {
    LONG count = -1;
    return object.get_accChildCount(&count) == S_OK ? count : -1;
}

// The WinEvents raised for the window, and what a reader's hook could read inside each.
struct Heard {
    DWORD event;
    LONG child;
    std::string name;  // of the child, read from inside the hook
};
std::vector<Heard> heard;
IAccessible* hooked = nullptr;

void CALLBACK hear(HWINEVENTHOOK, DWORD event, HWND, LONG object, LONG id, DWORD, DWORD) {
    if (object != OBJID_CLIENT || hooked == nullptr) return;
    heard.push_back({event, id, name_of(*hooked, id)});
}

void pump() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
}

TEST(SetupWindow, ScreenReadersReadAndPressThroughTheAccessibleObject) {
    const ComInit com;
    auto made = start_window(GetModuleHandleW(nullptr));
    ASSERT_TRUE(made);
    const HWND window = made->window;
    made->notices_text = "Licences…\n";  // the resource of the program, which this test lacks
    put_state(std::move(made));
    ShowWindow(window, SW_SHOWNORMAL);

    // Other object ids get the system's answer; the client area is ours.
    EXPECT_EQ(SendMessageW(window, WM_GETOBJECT, 0, static_cast<LPARAM>(OBJID_CARET)), 0);
    ComPtr<IAccessible> root;
    ASSERT_EQ(AccessibleObjectFromWindow(window, static_cast<DWORD>(OBJID_CLIENT), __uuidof(IAccessible),
                                         root.put_void()),
              S_OK);
    IAccessible& object = *root.get();
    EXPECT_EQ(name_of(object, CHILDID_SELF), "Norveth Setup");
    EXPECT_EQ(role_of(object, CHILDID_SELF), ROLE_SYSTEM_CLIENT);

    // Preparing: the disabled Install is there, unavailable.
    EXPECT_EQ(child_count(object), 7);
    EXPECT_EQ(name_of(object, 2), "Preparing…");
    EXPECT_EQ(role_of(object, 2), ROLE_SYSTEM_STATICTEXT);
    EXPECT_EQ(name_of(object, 7), "Install");
    EXPECT_EQ(states_of(object, 7), STATE_SYSTEM_UNAVAILABLE);
    EXPECT_EQ(object.accDoDefaultAction(child(7)), DISP_E_MEMBERNOTFOUND);
    EXPECT_EQ(name_of(object, 8), "(none)") << "no eighth child";

    // While a message holds the state, the object can say nothing.
    inspect([&](WindowState&) {
        LONG count = 0;
        EXPECT_EQ(object.get_accChildCount(&count), E_FAIL);
    });

    // The events of a change are raised after the borrow: a reader's hook can read the object in them.
    const HWINEVENTHOOK hook = SetWinEventHook(EVENT_OBJECT_SHOW, EVENT_OBJECT_VALUECHANGE, nullptr, hear,
                                               GetCurrentProcessId(), 0, WINEVENT_OUTOFCONTEXT);
    ASSERT_NE(hook, nullptr);
    hooked = &object;
    const ReleaseInfo release{"1.2.3", "https://localhost/installers/a.exe", "c2ln"};
    inspect([&](WindowState& state) { (void)handle_event(state.model, ManifestReady{release}); });
    EXPECT_EQ(SendMessageW(window, WM_KEYDOWN, VK_TAB, 0), 0);  // handled: what changed is told
    pump();
    EXPECT_EQ(name_of(object, 2), "Version 1.2.3");
    EXPECT_EQ(child_count(object), 8);
    EXPECT_EQ(states_of(object, 3), STATE_SYSTEM_FOCUSABLE | STATE_SYSTEM_FOCUSED) << "Tab from Install";
    const std::vector<std::pair<DWORD, std::string>> told = {{EVENT_OBJECT_REORDER, "Norveth Setup"},
                                                            {EVENT_OBJECT_SHOW, "Third-party notices"},
                                                            {EVENT_OBJECT_NAMECHANGE, "Version 1.2.3"},
                                                            {EVENT_OBJECT_FOCUS, "Close"}};
    std::vector<std::pair<DWORD, std::string>> got;
    for (const Heard& h : heard) got.emplace_back(h.event, h.name);
    EXPECT_EQ(got, told);

    // The notices link's default action opens the view as a click does.
    EXPECT_EQ(name_of(object, 6), "Third-party notices");
    EXPECT_EQ(role_of(object, 6), ROLE_SYSTEM_LINK);
    EXPECT_EQ(object.accDoDefaultAction(child(6)), S_OK);
    inspect([](WindowState& state) {
        EXPECT_TRUE(state.model.notices_open);
        EXPECT_EQ(state.model.focus, Element::BackButton);
    });
    EXPECT_EQ(child_count(object), 3);
    EXPECT_EQ(role_of(object, 1), ROLE_SYSTEM_DOCUMENT);
    EXPECT_EQ(states_of(object, 1), STATE_SYSTEM_READONLY);
    BSTR value = nullptr;
    ASSERT_EQ(object.get_accValue(child(1), &value), S_OK);
    EXPECT_EQ(narrow({value, SysStringLen(value)}), "Licences…\n");
    SysFreeString(value);
    EXPECT_EQ(object.accDoDefaultAction(child(3)), S_OK);  // Back

    // Where Cancel is, in screen pixels at 96 DPI.
    RECT frame{};
    GetWindowRect(window, &frame);
    LONG left = 0, top = 0, width = 0, height = 0;
    ASSERT_EQ(object.accLocation(&left, &top, &width, &height, child(7)), S_OK);
    EXPECT_EQ(name_of(object, 7), "Cancel");
    EXPECT_EQ(left - frame.left, 280);
    EXPECT_EQ(top - frame.top, 286);
    EXPECT_EQ(width, 96);
    EXPECT_EQ(height, 36);
    VARIANT hit;
    ASSERT_EQ(object.accHitTest(frame.left + 300, frame.top + 300, &hit), S_OK);
    EXPECT_EQ(hit.lVal, 7);

    // Cancel closes the window after the borrow; the reader's object outlives it and says so.
    EXPECT_EQ(object.accDoDefaultAction(child(7)), S_OK);
    EXPECT_FALSE(IsWindow(window));
    UnhookWinEvent(hook);
    hooked = nullptr;
    const auto state = take_state();
    ASSERT_TRUE(state);
    LONG count = 0;
    EXPECT_EQ(object.get_accChildCount(&count), CO_E_OBJNOTCONNECTED);
    pump();
    UnregisterClassW(L"NorvethSetup", GetModuleHandleW(nullptr));
}

}  // namespace

}  // namespace norveth
