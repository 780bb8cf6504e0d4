#include "window/app_win32.h"

#include <dwmapi.h>
#include <shellscalingapi.h>

#include <span>

#include "window/bench_probe_win32.h"
#include "window/resources.h"
#include "window/setup_window_win32.h"
#include "window/text_styles_win32.h"
#include "window/win32_handle.h"

namespace norveth {

namespace {

constexpr const wchar_t* CLASS_NAME = L"NorvethSetup";
constexpr const wchar_t* TITLE = L"Norveth Setup";
constexpr DWORD WINDOW_STYLE = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
static_assert(WINDOW_STYLE == 0x80CA0000);
constexpr int ICON_RESOURCE = 1;
constexpr auto WORKER_GRACE = std::chrono::seconds(10);

// The frame the window manager draws: dark, rounded, its border and caption in the window's colours.
constexpr BOOL DARK_MODE = TRUE;
constexpr DWM_WINDOW_CORNER_PREFERENCE CORNERS = DWMWCP_ROUND;
constexpr COLORREF BORDER_COLOR = 0x00332B26;
constexpr COLORREF CAPTION_COLOR = 0x000B0908;

HICON load_icon(HINSTANCE instance, int size_metric) {
    const int size = GetSystemMetrics(size_metric);
    return static_cast<HICON>(
        LoadImageW(instance, MAKEINTRESOURCEW(ICON_RESOURCE), IMAGE_ICON, size, size, LR_DEFAULTCOLOR));
}

bool register_class(HINSTANCE instance) {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = window_proc;
    window_class.hInstance = instance;
    window_class.hIcon = load_icon(instance, SM_CXICON);
    window_class.hIconSm = load_icon(instance, SM_CXSMICON);
    window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    window_class.lpszClassName = CLASS_NAME;
    return RegisterClassExW(&window_class) != 0;
}

// Centred on the monitor under the mouse, at that monitor's scale.
WindowPlacement placement() {
    POINT mouse{};
    (void)GetCursorPos(&mouse);
    const HMONITOR monitor = MonitorFromPoint(mouse, MONITOR_DEFAULTTONEAREST);
    MONITORINFO info{};
    info.cbSize = sizeof info;
    (void)GetMonitorInfoW(monitor, &info);
    UINT dpi_x = BASE_DPI;
    UINT dpi_y = BASE_DPI;
    if (FAILED(GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &dpi_x, &dpi_y))) dpi_x = BASE_DPI;
    const RECT& work = info.rcWork;
    return place_window(work.left, work.top, work.right, work.bottom, dpi_x);
}

template <class T>
void set_attribute(HWND window, DWORD attribute, const T& value) {
    (void)DwmSetWindowAttribute(window, attribute, &value, sizeof value);
}

// The dark frame; only the frame change itself is required.
bool apply_frame(HWND window) {
    set_attribute(window, DWMWA_USE_IMMERSIVE_DARK_MODE, DARK_MODE);
    set_attribute(window, DWMWA_WINDOW_CORNER_PREFERENCE, CORNERS);
    set_attribute(window, DWMWA_BORDER_COLOR, BORDER_COLOR);
    set_attribute(window, DWMWA_CAPTION_COLOR, CAPTION_COLOR);
    const MARGINS margins{0, 0, 1, 0};
    (void)DwmExtendFrameIntoClientArea(window, &margins);
    return SetWindowPos(window, nullptr, 0, 0, 0, 0,
                        SWP_FRAMECHANGED | SWP_NOACTIVATE | SWP_NOZORDER | SWP_NOMOVE | SWP_NOSIZE) != FALSE;
}

// One of the program's embedded files (the logo, the notices); empty when it is missing. It lives as
// long as the program.
std::span<const std::byte> resource_bytes(HINSTANCE instance, int id) {
    const HRSRC found = FindResourceW(instance, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(10));  // RT_RCDATA
    const HGLOBAL loaded = found ? LoadResource(instance, found) : nullptr;
    const void* data = loaded ? LockResource(loaded) : nullptr;
    if (data == nullptr) return {};
    return {static_cast<const std::byte*>(data), SizeofResource(instance, found)};
}

}  // namespace

std::unique_ptr<WindowState> start_window(HINSTANCE instance) {
    if (!register_class(instance)) return nullptr;
    const WindowPlacement place = placement();
    UniqueWindow window(CreateWindowExW(0, CLASS_NAME, TITLE, WINDOW_STYLE, place.x, place.y, place.width,
                                        place.height, nullptr, nullptr, instance, nullptr));
    if (!window || !apply_frame(window.get())) return nullptr;

    ComPtr<ID2D1Factory1> d2d;
    ComPtr<IDWriteFactory> dwrite;
    if (FAILED(D2D1CreateFactory(D2D1_FACTORY_TYPE_SINGLE_THREADED, __uuidof(ID2D1Factory1), nullptr, d2d.put_void())) ||
        FAILED(DWriteCreateFactory(DWRITE_FACTORY_TYPE_SHARED, __uuidof(IDWriteFactory),
                                   reinterpret_cast<IUnknown**>(dwrite.put())))) {
        return nullptr;
    }
    auto styles = make_text_styles(*dwrite.get());
    if (!styles) return nullptr;
    const auto links = measure_links(*dwrite.get(), *(*styles)[TextStyle::Consent]);
    if (!links) return nullptr;

    auto [sender, inbox] = make_mailbox<SetupEvent>();
    const std::uint32_t dpi = GetDpiForWindow(window.get());
    HttpClient client = make_http_client();
    const HWND handle = window.get();
    auto state = std::make_unique<WindowState>(
        handle, std::move(sender), std::move(inbox), std::move(client),
        Painter(std::move(d2d), std::move(dwrite), std::move(*styles), resource_bytes(instance, LOGO_RESOURCE)), *links,
        dpi == 0 ? BASE_DPI : dpi);
    const auto notices = resource_bytes(instance, NOTICES_RESOURCE);
    state->notices_text = {reinterpret_cast<const char*>(notices.data()), notices.size()};
    (void)window.release();  // destroyed through the model's Close from now on
    return state;
}

namespace {

// After a cancel the install worker removes its folder and reports; give it a little time to do so.
void wait_for_install_worker(std::unique_ptr<WindowState> state) {
    Receiver<SetupEvent> inbox = std::move(state->inbox);
    state.reset();  // our own sender goes with it, so that only the workers' remain
    const auto deadline = std::chrono::steady_clock::now() + WORKER_GRACE;
    std::optional<SetupEvent> event;
    while (inbox.receive_until(deadline, event) == WaitResult::Received) event.reset();
}

}  // namespace

int run_setup() {
    (void)SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    if (instance == nullptr) return 0;
    // COM is otherwise kept to the threads that call the shell. Screen readers are the exception: the
    // window hands them its accessible object through LresultFromObject, which marshals it, and their
    // calls then arrive through COM on this thread. So the UI thread is in an apartment of its own for
    // as long as the window lives. Without COM the window still works; readers get the system's view.
    const ComInit com;
    auto state = start_window(instance);
    if (!state) return 0;

    const HWND window = state->window;
    put_state(std::move(state));
    (void)with_state([](WindowState& s, WindowOps& ops) {
        dispatch(s, command::FetchManifest{}, ops);
        note_changes(s, ops);
    });
    ShowWindow(window, SW_SHOWNORMAL);

    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }

    state = take_state();
    if (state && state->wait_for_workers) wait_for_install_worker(std::move(state));
    bench_probe::exiting();
    return 0;
}

}  // namespace norveth
