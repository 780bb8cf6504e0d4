// The smallest Direct2D window that script/bench times the setup program's first frame against: a
// window class, a window, an HWND render target, one clear and one line of DirectWrite text. After its
// first frame has reached the screen it writes "first_frame_us N" and "peak_working_set N" (see
// window/bench_report_win32.h) and exits. Exit code: 0 when the frame was drawn and reported, 1 otherwise.
#include <windows.h>
#include <d2d1.h>
#include <dwrite.h>

#include "window/bench_report_win32.h"
#include "window/win32_handle.h"

namespace norveth {
namespace {

constexpr const wchar_t* CLASS_NAME = L"NorvethFirstFramePeer";
constexpr const wchar_t* TEXT = L"Install Norveth";

// Everything the window procedure needs, in one process-wide instance, because the procedure
// receives only the window and its message.
struct Peer {
    ComPtr<ID2D1Factory> d2d;
    ComPtr<IDWriteFactory> dwrite;
    ComPtr<IDWriteTextFormat> format;
    ComPtr<ID2D1HwndRenderTarget> target;
    ComPtr<ID2D1SolidColorBrush> brush;
    // Set only when a frame was presented and both figures were written; it becomes the exit code.
    bool reported = false;

    // The COM objects go before the process does, the factories last.
    void release() {
        brush.reset();
        target.reset();
        format.reset();
        dwrite.reset();
        d2d.reset();
    }
};

// A function-local static, built on the first call.
Peer& peer() {
    static Peer the_peer;
    return the_peer;
}

// Sizes the target to the client area at the first paint. The brush is only attempted once the
// target exists, and either failure returns false.
bool make_target(HWND window) {
    Peer& p = peer();
    RECT client{};
    GetClientRect(window, &client);
    const auto size = D2D1::SizeU(static_cast<UINT32>(client.right), static_cast<UINT32>(client.bottom));
    return SUCCEEDED(p.d2d->CreateHwndRenderTarget(D2D1::RenderTargetProperties(),
                                                   D2D1::HwndRenderTargetProperties(window, size), p.target.put())) &&
           SUCCEEDED(p.target->CreateSolidColorBrush(D2D1::ColorF(D2D1::ColorF::White), p.brush.put()));
}

void paint(HWND window) {
    Peer& p = peer();
    // Emptying the update region first keeps Windows from sending WM_PAINT again, however this
    // paint ends.
    ValidateRect(window, nullptr);
    // The target is created on the first paint. If that fails the window is destroyed, which ends
    // the message loop with no report.
    if (!p.target && !make_target(window)) {
        DestroyWindow(window);
        return;
    }
    p.target->BeginDraw();
    p.target->Clear(D2D1::ColorF(0x08090B));
    p.target->DrawText(TEXT, static_cast<UINT32>(wcslen(TEXT)), p.format.get(), D2D1::RectF(32, 32, 488, 80),
                       p.brush.get());
    // The figures are taken only when EndDraw says the frame went through; a failed draw leaves
    // reported false.
    if (SUCCEEDED(p.target->EndDraw())) {
        p.reported = bench_report::add("first_frame_us", bench_report::since_process_start_us()) &&
                     bench_report::add("peak_working_set", bench_report::peak_working_set());
    }
    // Only one frame is measured: destroying the window leads through WM_DESTROY to the quit
    // message.
    DestroyWindow(window);
}

LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_PAINT:
        paint(window);
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcW(window, message, wparam, lparam);
    }
}

int peer_main(HINSTANCE instance) {
    Peer& p = peer();
    // The factories and the text format come before any window, so a failure here exits with 1
    // before a class is registered.
    if (FAILED(D2D1CreateFactory(D2D1_FACTORY_TYPE_SINGLE_THREADED, p.d2d.put())) ||
        FAILED(DWriteCreateFactory(DWRITE_FACTORY_TYPE_SHARED, __uuidof(IDWriteFactory),
                                   reinterpret_cast<IUnknown**>(p.dwrite.put()))) ||
        FAILED(p.dwrite->CreateTextFormat(L"DejaVu Sans", nullptr, DWRITE_FONT_WEIGHT_NORMAL, DWRITE_FONT_STYLE_NORMAL,
                                          DWRITE_FONT_STRETCH_NORMAL, 20.0f, L"en-us", p.format.put()))) {
        return 1;
    }
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = window_proc;
    window_class.hInstance = instance;
    window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    window_class.lpszClassName = CLASS_NAME;
    if (RegisterClassExW(&window_class) == 0) return 1;
    const HWND window = CreateWindowExW(0, CLASS_NAME, L"First frame", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                                        CW_USEDEFAULT, 520, 340, nullptr, nullptr, instance, nullptr);
    if (window == nullptr) return 1;
    ShowWindow(window, SW_SHOWNORMAL);
    MSG message;
    // GetMessageW returns 0 after PostQuitMessage and -1 on an error; either one ends the loop.
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    // Released here, while the process is still running, rather than left to the static Peer's
    // destructor at exit.
    p.release();
    return p.reported ? 0 : 1;
}

}  // namespace
}  // namespace norveth

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) { return norveth::peer_main(instance); }
