// The shell's wake-up path end to end: a real window, workers on other threads posting through the
// mailbox, and the message loop draining it into the window model on the UI thread.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "window/drain.h"
#include "window/poster_win32.h"
#include "window/win32_handle.h"

namespace norveth {

namespace {

constexpr UINT_PTR watchdog_timer = 7;

// What the window procedure reaches through the window's user data.
struct LoopState {
    LoopState(Receiver<SetupEvent> r, Sender<SetupEvent> s) : inbox(std::move(r)), sender(std::move(s)) {}

    Receiver<SetupEvent> inbox;
    Sender<SetupEvent> sender;  // kept only to clone posters from
    HWND window = nullptr;
    WindowModel model;
    DWORD ui_thread = GetCurrentThreadId();
    std::vector<std::string> commands;
    std::vector<std::thread> workers;
    int wakes = 0;
    bool timed_out = false;

    EventPoster poster() { return EventPoster(sender.clone(), window_wake(window)); }
};

void dispatch(LoopState& state, WindowCommand command) {
    if (auto* start = std::get_if<command::StartInstall>(&command)) {
        state.commands.push_back("StartInstall " + start->release.version);
        // A stand-in install worker that finishes at once, from its own thread.
        state.workers.emplace_back([poster = state.poster()]() mutable {
            std::move(poster).post(InstallFinished{InstallOutcome::Installed});
        });
    } else if (std::holds_alternative<command::Close>(command)) {
        state.commands.push_back("Close");
        DestroyWindow(state.window);
    } else {
        state.commands.push_back("other");
    }
}

LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* state = reinterpret_cast<LoopState*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    switch (message) {
    case WM_SETUP_EVENT:
        if (state == nullptr) break;
        EXPECT_EQ(GetCurrentThreadId(), state->ui_thread);
        ++state->wakes;
        drain_mailbox(state->inbox, state->model,
                      [state](WindowCommand command) { dispatch(*state, std::move(command)); });
        return 0;
    case WM_TIMER:
        if (state != nullptr && wparam == watchdog_timer) {
            state->timed_out = true;
            DestroyWindow(window);
        }
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    default:
        break;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

TEST(WindowLoop, WorkersWakeTheWindowAndTheLoopDrainsTheMailbox) {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = window_proc;
    window_class.hInstance = instance;
    window_class.lpszClassName = L"NorvethSetupLoopTest";
    ASSERT_NE(RegisterClassExW(&window_class), 0) << GetLastError();

    UniqueWindow window(CreateWindowExW(0, window_class.lpszClassName, L"Norveth Setup",
                                        WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, 100, 100,
                                        520, 340, nullptr, nullptr, instance, nullptr));
    ASSERT_TRUE(window) << GetLastError();

    auto [sender, receiver] = make_mailbox<SetupEvent>();
    LoopState state(std::move(receiver), std::move(sender));
    state.window = window.get();
    state.model.agreed_version = "1.2.3";  // as after a failed install: the manifest restarts it at once
    SetWindowLongPtrW(window.get(), GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&state));
    SetTimer(window.get(), watchdog_timer, 10000, nullptr);
    ShowWindow(window.get(), SW_SHOWNORMAL);

    std::thread manifest_worker([poster = state.poster()]() mutable {
        std::move(poster).post(ManifestReady{{"1.2.3", "https://localhost/installers/n.exe", "c2ln"}});
    });

    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    (void)window.release();  // destroyed by the Close command
    manifest_worker.join();
    for (auto& worker : state.workers) worker.join();
    UnregisterClassW(window_class.lpszClassName, instance);

    EXPECT_FALSE(state.timed_out);
    EXPECT_EQ(state.commands, (std::vector<std::string>{"StartInstall 1.2.3", "Close"}));
    EXPECT_GE(state.wakes, 1);  // a later wake may find the window already closed
    EXPECT_FALSE(state.inbox.try_receive());
}

}  // namespace

}  // namespace norveth
