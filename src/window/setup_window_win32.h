// The setup window on Windows: its state, the UI thread's slot that holds it, the window procedure, and
// `dispatch`, which turns the model's commands into threads, timers and window operations.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "download/http.h"
#include "window/access.h"
#include "window/layout.h"
#include "window/mailbox.h"
#include "window/model.h"
#include "window/notices.h"
#include "window/painter_win32.h"

namespace norveth {

// Window operations that would re-enter the window procedure: queued while the state is borrowed and
// run, in order, once it is free again.
namespace window_op {
struct Destroy {};
struct Capture {};
struct ReleaseCapture {};
struct Move {
    RECT rect;  // screen pixels
};
// A WinEvent for screen readers: their in-context hooks run inside NotifyWinEvent and may read the
// window's accessible object, which needs the state.
struct Notify {
    DWORD event;
    LONG child;
};
}  // namespace window_op
using WindowOp =
    std::variant<window_op::Destroy, window_op::Capture, window_op::ReleaseCapture, window_op::Move, window_op::Notify>;
using WindowOps = std::vector<WindowOp>;

inline constexpr UINT_PTR PROGRESS_TIMER = 1;
inline constexpr UINT PROGRESS_TICK_MS = 16;
// A frame that could not be drawn is tried again after a pause, not at once: what failed (a render
// target on a window the display has not mapped yet, say) needs time, and a busy retry would spin.
inline constexpr UINT_PTR PAINT_RETRY_TIMER = 2;
inline constexpr UINT PAINT_RETRY_MS = 100;

// Everything the window owns. Only the UI thread touches it.
struct WindowState {
    WindowState(HWND window_, Sender<SetupEvent> sender_, Receiver<SetupEvent> inbox_, HttpClient client_,
                Painter painter_, LinkRects links_, std::uint32_t dpi_)
        : window(window_), sender(std::move(sender_)), inbox(std::move(inbox_)), client(std::move(client_)),
          painter(std::move(painter_)), links(links_), dpi(dpi_) {}

    HWND window;
    Sender<SetupEvent> sender;  // kept only to clone the workers' posters from
    Receiver<SetupEvent> inbox;
    HttpClient client;
    Painter painter;
    LinkRects links;
    std::uint32_t dpi;
    std::chrono::steady_clock::time_point origin = std::chrono::steady_clock::now();  // the bar's time base

    WindowModel model;
    Pointer pointer;
    std::optional<TickKey> last_tick;
    std::string_view notices_text;  // the licence notices document, a resource of the program
    NoticesScroll notices;          // the notices view's scrolling; its layout is the painter's
    bool tracking_leave = false;    // a leave notification is requested and not yet delivered
    bool wait_for_workers = false;  // set by a cancel: the process waits for the install worker
    AccessSnapshot access;          // what screen readers were last told about
};

// Carries out a command, then sets or kills the progress timer to match the screen and asks for a
// repaint. Runs with the state borrowed; window operations go to `ops`.
void dispatch(WindowState& state, WindowCommand command, WindowOps& ops);

// A completed click on `element`, or a screen reader's default action on it: the focus goes to it, then
// it is activated and the command dispatched.
void activate_element(WindowState& state, Element element, WindowOps& ops);

// Queues the events that tell screen readers what changed since they were last told, and remembers
// the window as it is now. Runs at the end of every handled message and every change a reader makes.
void note_changes(WindowState& state, WindowOps& ops);

// The UI thread's state slot. Filled once before the first dispatch, emptied after the message loop.
void put_state(std::unique_ptr<WindowState> state);
[[nodiscard]] std::unique_ptr<WindowState> take_state();

// Runs `body` with the state borrowed, then the window operations it queued. False, and nothing run,
// when the slot is empty or already borrowed by a message being handled further up the stack.
template <class Body>
bool with_state(Body&& body);

LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// ---- implementation of with_state

namespace state_slot {
struct Slot {
    std::unique_ptr<WindowState> state;
    bool borrowed = false;
};
[[nodiscard]] Slot& slot();
void run(HWND window, const WindowOps& ops);
}  // namespace state_slot

template <class Body>
bool with_state(Body&& body) {
    state_slot::Slot& slot = state_slot::slot();
    if (!slot.state || slot.borrowed) return false;
    WindowOps ops;
    const HWND window = slot.state->window;
    slot.borrowed = true;
    body(*slot.state, ops);
    slot.borrowed = false;
    state_slot::run(window, ops);
    return true;
}

}  // namespace norveth
