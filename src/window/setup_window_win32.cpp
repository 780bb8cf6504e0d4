/*
 * Runs the setup window on its UI thread. window_proc borrows the WindowState from a single static
 * slot through with_state, and handle routes each message to a small handler. Handlers queue
 * window operations instead of making them, so calls that re-enter the procedure run only once the
 * borrow has ended. dispatch turns the model's commands into detached worker threads, opened
 * links, window destruction and a progress timer kept in step with the screen. Worker events come
 * back through the inbox, drained on WM_SETUP_EVENT, and after each handled message note_changes
 * queues WinEvents for screen readers.
 */
#include "window/setup_window_win32.h"

#include <windowsx.h>

#include "download/install_win32.h"
#include "download/release.h"
#include "window/access_win32.h"
#include "window/bench_probe_win32.h"
#include "window/drain.h"
#include "window/frame.h"
#include "window/open_link_win32.h"
#include "window/poster_win32.h"
#include "window/thread_win32.h"

namespace norveth {

namespace state_slot {

// Only the UI thread reaches it: the window procedure runs on the thread that made the window.
Slot& slot() {
    // A function-local static built on first use: put_state fills it, take_state empties it, and
    // with_state sets and clears its borrowed flag.
    static Slot the_slot;
    return the_slot;
}

// Runs the queued operations in queue order after the borrow has ended. Any of them may re-enter
// window_proc, which then finds the slot free and can borrow the state again.
void run(HWND window, const WindowOps& ops) {
    for (const WindowOp& op : ops) {
        if (std::holds_alternative<window_op::Destroy>(op)) {
            // DestroyWindow sends WM_DESTROY at once, which window_proc answers without the state
            // by posting the quit message.
            DestroyWindow(window);
        } else if (std::holds_alternative<window_op::Capture>(op)) {
            SetCapture(window);
        } else if (std::holds_alternative<window_op::ReleaseCapture>(op)) {
            // This sends WM_CAPTURECHANGED, which re-enters with the slot free; button_up has
            // already cleared the press or drag by then, so capture_changed finds nothing and
            // skips a second repaint.
            ReleaseCapture();
        } else if (const auto* move = std::get_if<window_op::Move>(&op)) {
            const RECT& r = move->rect;
            // The rectangle is in screen pixels and SetWindowPos takes a size, so {100, 50, 600,
            // 450} becomes a 500 by 400 window at (100, 50).
            SetWindowPos(window, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                         SWP_NOZORDER | SWP_NOACTIVATE);
        } else if (const auto* notify = std::get_if<window_op::Notify>(&op)) {
            // A reader's in-context hook may call the accessible object, which needs the state, so
            // this can only run after the borrow.
            NotifyWinEvent(notify->event, window, OBJID_CLIENT, notify->child);
        }
    }
}

}  // namespace state_slot

// Moves ownership into the slot; until this runs, with_state finds the slot empty and every
// message gets the default handling.
void put_state(std::unique_ptr<WindowState> state) { state_slot::slot().state = std::move(state); }

// Leaves the slot empty, so any message arriving afterwards falls through to DefWindowProcW.
std::unique_ptr<WindowState> take_state() { return std::move(state_slot::slot().state); }

namespace {

// Each worker gets its own clone of the window's sender, paired with window_wake for this window,
// so nothing it holds is borrowed from the state.
EventPoster poster(const WindowState& state) { return EventPoster(state.sender.clone(), window_wake(state.window)); }

// When no thread can be started the run cannot begin; the window says so as the worker would have, so
// the person can try again instead of waiting for ever.
void start_manifest_worker(WindowState& state, WindowOps& ops) {
    // The closure captures its own poster and client object by value; the detached thread can
    // outlive this handler.
    if (start_detached([p = poster(state), c = state.client]() mutable { run_manifest_worker(std::move(p), c); })) {
        return;
    }
    // The failure goes through the model exactly as a worker's report would, and its resulting
    // command is dispatched in turn.
    dispatch(state, handle_event(state.model, ManifestFailed{SetupError::ConnectFailed}), ops);
}

// The release and the shared progress handle move into the closure; the model keeps its own handle
// for request_cancel.
void start_install_worker(WindowState& state, command::StartInstall start, WindowOps& ops) {
    if (start_detached([p = poster(state), r = std::move(start.release), c = state.client,
                        g = std::move(start.progress)]() mutable {
            run_install(std::move(p), std::move(r), std::move(c), std::move(g));
        })) {
        return;
    }
    // The start failure is reported as DownloadFailed because no byte was downloaded.
    dispatch(state, handle_event(state.model, InstallFinished{failed_outcome(SetupError::DownloadFailed)}), ops);
}

bool is_installing(const WindowModel& model) { return std::holds_alternative<screen::Installing>(model.screen); }

}  // namespace

void dispatch(WindowState& state, WindowCommand command, WindowOps& ops) {
    bench_probe::dispatching(command);
    if (std::holds_alternative<command::FetchManifest>(command)) {
        start_manifest_worker(state, ops);
    } else if (auto* start = std::get_if<command::StartInstall>(&command)) {
        start_install_worker(state, std::move(*start), ops);
    } else if (const auto* link = std::get_if<command::OpenLink>(&command)) {
        // A link that cannot be opened now can be activated again.
        (void)start_detached([url = link->url] { open_link(url); });
    } else if (std::holds_alternative<command::Close>(command)) {
        ops.push_back(window_op::Destroy{});
    } else if (std::holds_alternative<command::CloseAfterCancel>(command)) {
        // The flag is set together with the queued Destroy, so it holds by the time the message
        // loop ends.
        state.wait_for_workers = true;
        ops.push_back(window_op::Destroy{});
    }
    // Leaving the notices view frees its text; the next opening lays it out anew.
    if (!state.model.notices_open) state.painter.drop_notices();
    // The timer runs exactly while the progress screen shows.
    if (is_installing(state.model)) {
        // Setting a timer id that already runs replaces it, so repeated dispatches on the progress
        // screen keep a single 16 ms timer, and KillTimer on a stopped timer does nothing.
        SetTimer(state.window, PROGRESS_TIMER, PROGRESS_TICK_MS, nullptr);
    } else {
        KillTimer(state.window, PROGRESS_TIMER);
    }
    // Every command, Nothing included, invalidates the whole client area; FALSE skips the erase,
    // which WM_ERASEBKGND suppresses anyway.
    InvalidateRect(state.window, nullptr, FALSE);
}

void activate_element(WindowState& state, Element element, WindowOps& ops) {
    // The focus moves first, so the model's activation and the next frame both see the clicked
    // element as focused.
    state.model.focus = element;
    dispatch(state, activate(state.model, element), ops);
}

void note_changes(WindowState& state, WindowOps& ops) {
    AccessSnapshot now = access_snapshot(state.model);
    // With an unchanged snapshot nothing is queued and the stored snapshot stays as it was.
    if (now == state.access) return;
    // The events are worked out from the old snapshot before it is replaced, so this step must
    // come before the move below.
    for (const AccessEvent& event : access_events(state.access, now)) {
        ops.push_back(window_op::Notify{win_event(event.kind), event.child});
    }
    state.access = std::move(now);
}

namespace {

void repaint(const WindowState& state) { InvalidateRect(state.window, nullptr, FALSE); }

Point pointer_dips(const WindowState& state, LPARAM lparam) {
    // GET_X_LPARAM keeps the sign, so while the pointer is captured outside the window, left of it
    // becomes a negative DIP position.
    return to_dips(GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam), state.dpi);
}

// The notices text's height, laid out at the first need after the view opens (scrolled to the top then);
// 0 while the view is closed or when the text cannot be laid out.
float ensure_notices_layout(WindowState& state) {
    if (!state.model.notices_open) return 0;
    // A painter that still holds the notices was laid out earlier, so the stored height and offset
    // stay as they are.
    if (state.painter.has_notices()) return state.notices.height;
    state.notices.offset = 0;
    state.notices.height = state.painter.lay_out_notices(state.notices_text).value_or(0);
    return state.notices.height;
}

void scroll_notices(WindowState& state, float delta) {
    if (!state.model.notices_open) return;
    // The layout comes first, so scroll_by sees the text's current height even when this is the
    // view's first input.
    ensure_notices_layout(state);
    if (scroll_by(state.notices, delta)) repaint(state);
}

// Home and End: as far as the text goes.
void scroll_notices_to_end(WindowState& state, bool bottom) {
    const float height = ensure_notices_layout(state);
    // A delta of the whole text height covers the distance from any offset to either end; with a
    // height of 900, Home scrolls by -900.
    scroll_notices(state, bottom ? height : -height);
}

void paint(WindowState& state) {
    ValidateRect(state.window, nullptr);  // a frame that cannot be drawn must not come straight back
    ensure_notices_layout(state);
    // The time since origin, in milliseconds, is what build_frame animates the bar by.
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - state.origin);
    const bool notices_shown = state.model.notices_open && state.painter.has_notices();
    // The scroll state is passed only when the text is laid out; otherwise the frame gets null.
    const auto ops = build_frame({state.model, state.pointer, state.links, state.dpi, elapsed,
                                  notices_shown ? &state.notices : nullptr});
    const auto result = state.painter.paint(state.window, state.dpi, ops);
    // A lost device asks for another paint straight away, while a skipped frame waits for the
    // retry timer.
    if (result == Painter::Result::DeviceLost) repaint(state);
    if (result == Painter::Result::Skipped) SetTimer(state.window, PAINT_RETRY_TIMER, PAINT_RETRY_MS, nullptr);
    if (result == Painter::Result::Drawn) bench_probe::frame_drawn(state.model);
}

void progress_tick(WindowState& state) {
    // tick_repaints, which keeps last_tick, decides whether this tick changes anything, so the 16
    // ms timer does not redraw identical frames.
    if (tick_repaints(state.last_tick, state.model)) repaint(state);
}

void mouse_move(WindowState& state, LPARAM lparam) {
    const Point p = pointer_dips(state, lparam);
    if (!state.tracking_leave) {
        // TME_LEAVE is one-shot: it is asked for once per entry, and a failed request leaves the
        // flag false so the next move tries again.
        TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, state.window, 0};
        state.tracking_leave = TrackMouseEvent(&track) != FALSE;
    }
    // While the thumb is dragged, moves only scroll the text; hover does not change.
    if (state.notices.dragging) {
        ensure_notices_layout(state);
        if (drag_to(state.notices, p.y)) repaint(state);
        return;
    }
    const auto hit = hit_test(state.model, state.links, p);
    // Hover changes, and only they, repaint.
    if (hit != state.pointer.hover) {
        state.pointer.hover = hit;
        repaint(state);
    }
}

void mouse_leave(WindowState& state) {
    // The delivered leave ends the request, so the next move must ask again.
    state.tracking_leave = false;
    if (state.pointer.hover) {
        state.pointer.hover.reset();
        repaint(state);
    }
}

void button_down(WindowState& state, LPARAM lparam, WindowOps& ops) {
    const Point p = pointer_dips(state, lparam);
    // A mouse press hides the keyboard focus outline.
    state.model.focus_visible = false;
    // With the notices open, the scrollbar zone comes before any element under it.
    if (state.model.notices_open && in_scrollbar_zone(p)) {
        ensure_notices_layout(state);
        const Press press = press_scrollbar(state.notices, p.y);
        // Capture is taken only when the press starts a drag, so the drag follows the pointer
        // outside the window.
        if (press.capture) ops.push_back(window_op::Capture{});
        repaint(state);
        return;
    }
    state.pointer.pressed = hit_test(state.model, state.links, p);
    // Capture keeps the button-up coming here even when it happens outside the window.
    if (state.pointer.pressed) ops.push_back(window_op::Capture{});
    repaint(state);  // the focus outline may be gone
}

void button_up(WindowState& state, LPARAM lparam, WindowOps& ops) {
    const Point p = pointer_dips(state, lparam);
    ops.push_back(window_op::ReleaseCapture{});
    if (std::exchange(state.notices.dragging, false)) {
        repaint(state);  // the thumb loses its dragging shade
        return;
    }
    const auto pressed = std::exchange(state.pointer.pressed, std::nullopt);
    if (!pressed) return;
    repaint(state);
    // A click completes only when the release is over the element that was pressed; pressing
    // Accept and releasing elsewhere does nothing.
    if (hit_test(state.model, state.links, p) != pressed) return;  // released somewhere else
    activate_element(state, *pressed, ops);
}

void capture_changed(WindowState& state) {
    // Capture lost to another window ends a press or drag without activating anything; both flags
    // are cleared before the check so neither outlives the capture.
    const bool pressed = std::exchange(state.pointer.pressed, std::nullopt).has_value();
    const bool dragging = std::exchange(state.notices.dragging, false);
    if (pressed || dragging) repaint(state);
}

bool over_link(const WindowState& state) {
    const auto hover = state.pointer.hover;
    return hover == Element::TermsLink || hover == Element::PrivacyLink || hover == Element::NoticesLink;
}

std::optional<LRESULT> hit_test_caption(const WindowState& state, LPARAM lparam) {
    RECT frame{};
    if (!GetWindowRect(state.window, &frame)) return std::nullopt;
    // The hit-test point is in screen pixels; subtracting the window's origin gives client
    // coordinates, because the client area is the whole window.
    const Point p = to_dips(GET_X_LPARAM(lparam) - frame.left, GET_Y_LPARAM(lparam) - frame.top, state.dpi);
    // HTCAPTION lets the system move the window when it is dragged by an empty spot.
    return in_caption(state.model, state.links, p) ? HTCAPTION : HTCLIENT;
}

float scroll_key_step(WPARAM key) {
    switch (key) {
    case VK_UP:
        return -NOTICES_LINE_STEP;
    case VK_DOWN:
        return NOTICES_LINE_STEP;
    case VK_PRIOR:
        return -NOTICES_PAGE_STEP;
    default:
        // VK_NEXT lands here; key_down passes only the four scroll keys.
        return NOTICES_PAGE_STEP;
    }
}

// Keys: true when handled; the rest go to the default handling.
bool key_down(WindowState& state, WPARAM key, LPARAM lparam, WindowOps& ops) {
    // Bit 30 is set for auto-repeat, so Escape, Space and Return act only on the first press while
    // Tab and the scroll keys repeat.
    const bool repeat = (lparam & (1 << 30)) != 0;
    WindowModel& model = state.model;
    switch (key) {
    case VK_ESCAPE:
        if (repeat) return false;
        // In the notices view Escape acts as the back button; elsewhere it does what the close box
        // does.
        dispatch(state, model.notices_open ? activate(model, Element::BackButton) : cancel_or_close(model), ops);
        return true;
    case VK_SPACE:
        if (repeat || !model.focus) return false;
        dispatch(state, activate(model, *model.focus), ops);
        return true;
    case VK_RETURN:
        if (repeat) return false;
        dispatch(state, activate_default(model), ops);
        return true;
    case VK_TAB:
        // The high bit of GetKeyState means Shift is down, which moves the focus backwards;
        // dispatching Nothing then repaints to show it.
        move_focus(model, (GetKeyState(VK_SHIFT) & 0x8000) != 0);
        dispatch(state, command::Nothing{}, ops);
        return true;
    case VK_UP:
    case VK_DOWN:
    case VK_PRIOR:
    case VK_NEXT:
        // With the notices closed these keys go to the default handling.
        if (!model.notices_open) return false;
        scroll_notices(state, scroll_key_step(key));
        return true;
    case VK_HOME:
    case VK_END:
        if (!model.notices_open) return false;
        scroll_notices_to_end(state, key == VK_END);
        return true;
    default:
        return false;
    }
}

void dpi_changed(WindowState& state, WPARAM wparam, LPARAM lparam, WindowOps& ops) {
    // The low word is the new X DPI; the painter gets it before the queued move, so the resize the
    // move brings uses the new scale.
    state.dpi = LOWORD(wparam);
    state.painter.set_dpi(state.dpi);
    // lparam points at the suggested window rectangle in screen pixels; the move is queued because
    // SetWindowPos re-enters the procedure.
    ops.push_back(window_op::Move{*reinterpret_cast<const RECT*>(lparam)});
}

// One message with the state borrowed; none leaves it to the default handling.
std::optional<LRESULT> handle(WindowState& state, UINT message, WPARAM wparam, LPARAM lparam, WindowOps& ops) {
    switch (message) {
    case WM_CLOSE:
        // Returning 0 keeps DefWindowProcW from destroying the window; only a Close or
        // CloseAfterCancel from the model queues the Destroy.
        dispatch(state, cancel_or_close(state.model), ops);
        return 0;
    case WM_ERASEBKGND:
        // The painter covers the whole client area, so skipping the erase avoids a flash of
        // background.
        return 1;
    case WM_PAINT:
        paint(state);
        return 0;
    case WM_SIZE:
        // The size arrives in physical pixels.
        state.painter.resize(LOWORD(lparam), HIWORD(lparam));
        return 0;
    case WM_TIMER:
        if (wparam == PAINT_RETRY_TIMER) {
            // The retry timer is one-shot: it is killed at its first tick, and a frame skipped
            // again sets it anew.
            KillTimer(state.window, PAINT_RETRY_TIMER);
            repaint(state);
            return 0;
        }
        // Timers with other ids go to the default handling.
        if (wparam != PROGRESS_TIMER) return std::nullopt;
        progress_tick(state);
        return 0;
    case WM_SETUP_EVENT:
        // One message may drain several events; each goes to the model and each resulting command
        // is dispatched.
        drain_mailbox(state.inbox, state.model, [&](WindowCommand command) { dispatch(state, std::move(command), ops); });
        return 0;
    case WM_NCHITTEST:
        return hit_test_caption(state, lparam);
    case WM_SETCURSOR:
        // Elsewhere the default handling picks the cursor; TRUE stops it from overriding the hand.
        if (!over_link(state) || LOWORD(lparam) != HTCLIENT) return std::nullopt;
        SetCursor(LoadCursorW(nullptr, IDC_HAND));
        return TRUE;
    case WM_MOUSEMOVE:
        mouse_move(state, lparam);
        return 0;
    case WM_MOUSELEAVE:
        mouse_leave(state);
        return 0;
    case WM_LBUTTONDOWN:
        button_down(state, lparam, ops);
        return 0;
    case WM_LBUTTONUP:
        button_up(state, lparam, ops);
        return 0;
    case WM_CAPTURECHANGED:
        capture_changed(state);
        return 0;
    case WM_MOUSEWHEEL:
        // scroll_notices ignores the wheel while the notices are closed.
        scroll_notices(state, wheel_scroll(GET_WHEEL_DELTA_WPARAM(wparam)));
        return 0;
    case WM_KEYDOWN:
        if (!key_down(state, wparam, lparam, ops)) return std::nullopt;
        return 0;
    case WM_DPICHANGED:
        dpi_changed(state, wparam, lparam, ops);
        return 0;
    default:
        return std::nullopt;
    }
}

}  // namespace

LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    // These never look at the state: they also arrive before it exists and after it is gone.
    if (message == WM_DESTROY) {
        // The quit message ends the message loop, after which the slot is emptied.
        PostQuitMessage(0);
        return 0;
    }
    if (message == WM_NCCALCSIZE) return 0;  // the client area is the whole window
    // A screen reader's request: the object reaches the state only when its methods are called.
    if (message == WM_GETOBJECT) {
        // An unanswered request goes to the default handling.
        if (const auto answer = answer_get_object(window, wparam, lparam)) return *answer;
        return DefWindowProcW(window, message, wparam, lparam);
    }

    std::optional<LRESULT> result;
    // When the slot is empty or already borrowed, with_state runs nothing, result stays empty and
    // the message gets DefWindowProcW.
    with_state([&](WindowState& state, WindowOps& ops) {
        result = handle(state, message, wparam, lparam, ops);
        // Only handled messages can change what readers see, so only they compare snapshots.
        if (result) note_changes(state, ops);
    });
    return result ? *result : DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace norveth
