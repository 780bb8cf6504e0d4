// Replays a frame's drawing operations with Direct2D and DirectWrite on the setup window. The device
// resources (render target, the one brush, the logo's SVG document) are made at the first paint and again
// after the device is lost.
#pragma once

#include <windows.h>
#include <d2d1_3.h>
#include <dwrite.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <span>
#include <vector>

#include "window/frame.h"
#include "window/text_styles_win32.h"
#include "window/win32_handle.h"

namespace norveth {

class Painter {
public:
    // `logo` is the logo's SVG text, which lives as long as the program (a resource of the executable).
    Painter(ComPtr<ID2D1Factory1> d2d, ComPtr<IDWriteFactory> dwrite, TextStyles styles,
            std::span<const std::byte> logo)
        : d2d_(std::move(d2d)), dwrite_(std::move(dwrite)), styles_(std::move(styles)), logo_(logo) {}

    enum class Result : unsigned char {
        Drawn,
        Skipped,     // no render target could be made, or the frame did not reach the screen: try later
        DeviceLost,  // the resources were dropped: paint again
    };

    // Draws one frame on `window` at `dpi`.
    [[nodiscard]] Result paint(HWND window, std::uint32_t dpi, const std::vector<DrawOp>& ops);

    // The window's client area changed size, in pixels.
    void resize(UINT width, UINT height);
    void set_dpi(std::uint32_t dpi);

    // The notices text, laid out once per opening of the view: its height, or none when it cannot be laid
    // out. A layout made earlier is kept until drop_notices.
    [[nodiscard]] std::optional<float> lay_out_notices(std::string_view text);
    [[nodiscard]] bool has_notices() const { return bool(notices_); }
    void drop_notices() { notices_.reset(); }

private:
    [[nodiscard]] bool make_resources(HWND window, std::uint32_t dpi);
    void drop_resources();
    void make_logo();

    void replay(const DrawOp& op);
    void fill(const draw::Fill& op);
    void outline(const draw::Outline& op);
    void line(const draw::Line& op);
    void text(const draw::Text& op);
    void logo(const draw::Logo& op);
    void notices_text(const draw::NoticesText& op);
    void use_color(Color color, float opacity = 1);

    ComPtr<ID2D1Factory1> d2d_;
    ComPtr<IDWriteFactory> dwrite_;
    TextStyles styles_;
    std::span<const std::byte> logo_;

    ComPtr<ID2D1HwndRenderTarget> target_;
    ComPtr<ID2D1SolidColorBrush> brush_;
    ComPtr<ID2D1DeviceContext5> svg_context_;  // only together with the logo document
    ComPtr<ID2D1SvgDocument> logo_document_;
    ComPtr<IDWriteTextLayout> notices_;
};

}  // namespace norveth
