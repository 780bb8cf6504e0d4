/*
 * Draws each frame by replaying DrawOps on a Direct2D window render target. paint creates the
 * target lazily and discards it when EndDraw asks for it to be recreated, so the next paint builds
 * it anew. One brush is recoloured before each primitive. The logo is drawn as an SVG document
 * when the target offers ID2D1DeviceContext5, and as its fallback text otherwise. The notices
 * layout is kept in notices_ across frames, apart from the device resources, until drop_notices.
 */
#include "window/painter_win32.h"

#include <shlwapi.h>

#include <limits>

#include "window/win32_text.h"

namespace norveth {

namespace {

D2D1_RECT_F to_d2d(Rect r) { return D2D1::RectF(r.left, r.top, r.right, r.bottom); }
D2D1_POINT_2F to_d2d(Point p) { return D2D1::Point2F(p.x, p.y); }

// The same "overloaded" helper every visitor of a variant wants.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};

}  // namespace

Painter::Result Painter::paint(HWND window, std::uint32_t dpi, const std::vector<DrawOp>& ops) {
    // Ops are replayed in list order, so later ones draw over earlier ones.
    if (!target_ && !make_resources(window, dpi)) return Result::Skipped;
    target_->BeginDraw();
    for (const DrawOp& op : ops) replay(op);
    const HRESULT ended = target_->EndDraw();
    if (ended == static_cast<HRESULT>(D2DERR_RECREATE_TARGET)) {
        drop_resources();
        return Result::DeviceLost;
    }
    return SUCCEEDED(ended) ? Result::Drawn : Result::Skipped;
}

void Painter::resize(UINT width, UINT height) {
    // Before the first paint there is no target, and make_resources later takes the size from the
    // client rectangle instead.
    if (target_) (void)target_->Resize(D2D1::SizeU(width, height));
}

void Painter::set_dpi(std::uint32_t dpi) {
    if (target_) target_->SetDpi(static_cast<float>(dpi), static_cast<float>(dpi));
}

bool Painter::make_resources(HWND window, std::uint32_t dpi) {
    RECT client{};
    if (!GetClientRect(window, &client)) return false;
    const auto properties = D2D1::RenderTargetProperties(
        D2D1_RENDER_TARGET_TYPE_DEFAULT, D2D1::PixelFormat(DXGI_FORMAT_B8G8R8A8_UNORM, D2D1_ALPHA_MODE_IGNORE));
    const auto hwnd_properties = D2D1::HwndRenderTargetProperties(
        window, D2D1::SizeU(static_cast<UINT32>(client.right - client.left),
                            static_cast<UINT32>(client.bottom - client.top)));
    if (FAILED(d2d_->CreateHwndRenderTarget(properties, hwnd_properties, target_.put()))) return false;
    // Setting the DPI makes the ops' coordinates count in DIPs, not pixels.
    set_dpi(dpi);
    target_->SetAntialiasMode(D2D1_ANTIALIAS_MODE_PER_PRIMITIVE);
    // Without the brush every op would fail, so the target is dropped too, and the next paint
    // tries to make both again.
    if (FAILED(target_->CreateSolidColorBrush(D2D1::ColorF(D2D1::ColorF::White), brush_.put()))) {
        target_.reset();
        return false;
    }
    make_logo();
    return true;
}

// The logo through Direct2D's SVG support where the system has it; elsewhere it is drawn as text.
void Painter::make_logo() {
    // Null where the target does not offer the interface; the logo then falls back to text.
    svg_context_ = target_.query<ID2D1DeviceContext5>();
    if (!svg_context_) return;
    const auto* bytes = reinterpret_cast<const BYTE*>(logo_.data());
    const auto stream = ComPtr<IStream>::adopt(SHCreateMemStream(bytes, static_cast<UINT>(logo_.size())));
    if (!stream || FAILED(svg_context_->CreateSvgDocument(stream.get(), D2D1::SizeF(LOGO_WIDTH, LOGO_HEIGHT),
                                                          logo_document_.put()))) {
        // Both are cleared together, so a non-null logo_document_ always comes with its context.
        svg_context_.reset();
        logo_document_.reset();
    }
}

void Painter::drop_resources() {
    target_.reset();
    brush_.reset();
    svg_context_.reset();
    logo_document_.reset();
}

void Painter::replay(const DrawOp& op) {
    std::visit(Overloaded{
                   [this](const draw::Fill& fill_op) { fill(fill_op); },
                   [this](const draw::Outline& outline_op) { outline(outline_op); },
                   [this](const draw::Line& line_op) { line(line_op); },
                   [this](const draw::Text& text_op) { text(text_op); },
                   [this](const draw::Logo& logo_op) { logo(logo_op); },
                   [this](const draw::NoticesText& notices_op) { notices_text(notices_op); },
               },
               op);
}

void Painter::use_color(Color color, float opacity) {
    brush_->SetColor(D2D1::ColorF(color, opacity));
}

void Painter::fill(const draw::Fill& op) {
    use_color(op.color, op.opacity);
    // A radius of 0 draws a plain rectangle.
    if (op.radius > 0) {
        target_->FillRoundedRectangle(D2D1::RoundedRect(to_d2d(op.rect), op.radius, op.radius), brush_.get());
    } else {
        target_->FillRectangle(to_d2d(op.rect), brush_.get());
    }
}

void Painter::outline(const draw::Outline& op) {
    use_color(op.color);
    target_->DrawRoundedRectangle(D2D1::RoundedRect(to_d2d(op.rect), op.radius, op.radius), brush_.get(), op.width);
}

void Painter::line(const draw::Line& op) {
    use_color(op.color);
    target_->DrawLine(to_d2d(op.from), to_d2d(op.to), brush_.get(), op.width);
}

// A layout per text and frame; a text that cannot be laid out is skipped.
void Painter::text(const draw::Text& op) {
    const auto wide = widen(op.text);
    ComPtr<IDWriteTextLayout> layout;
    // The layout box is the op's rectangle, so the text wraps at its width.
    if (!wide || FAILED(dwrite_->CreateTextLayout(wide->c_str(), static_cast<UINT32>(wide->size()), styles_[op.style],
                                                  op.rect.width(), op.rect.height(), layout.put()))) {
        return;
    }
    // The range from 0 with the largest length covers the whole text.
    if (op.underline) (void)layout->SetUnderline(TRUE, DWRITE_TEXT_RANGE{0, 0xFFFFFFFF});
    use_color(op.color, op.opacity);
    target_->DrawTextLayout(D2D1::Point2F(op.rect.left, op.rect.top), layout.get(), brush_.get(),
                            D2D1_DRAW_TEXT_OPTIONS_NONE);
}

std::optional<float> Painter::lay_out_notices(std::string_view text) {
    // While a layout is kept, `text` is ignored and the kept layout's height is returned.
    if (notices_) {
        DWRITE_TEXT_METRICS metrics{};
        if (SUCCEEDED(notices_->GetMetrics(&metrics))) return metrics.height;
    }
    // A kept layout whose metrics failed is replaced.
    notices_.reset();
    const auto wide = widen(text);
    ComPtr<IDWriteTextLayout> layout;
    DWRITE_TEXT_METRICS metrics{};
    // The width is fixed and the height unbounded, so the metrics give the full height of the
    // wrapped text for scrolling.
    if (!wide ||
        FAILED(dwrite_->CreateTextLayout(wide->c_str(), static_cast<UINT32>(wide->size()),
                                         styles_[TextStyle::NoticesBody], NOTICES_LAYOUT_WIDTH,
                                         std::numeric_limits<float>::max(), layout.put())) ||
        FAILED(layout->GetMetrics(&metrics))) {
        return std::nullopt;
    }
    notices_ = std::move(layout);
    return metrics.height;
}

void Painter::notices_text(const draw::NoticesText& op) {
    if (!notices_) return;
    // The clip keeps text scrolled outside `op.clip` from drawing.
    target_->PushAxisAlignedClip(to_d2d(op.clip), D2D1_ANTIALIAS_MODE_PER_PRIMITIVE);
    use_color(op.color);
    target_->DrawTextLayout(to_d2d(op.origin), notices_.get(), brush_.get(), D2D1_DRAW_TEXT_OPTIONS_NONE);
    target_->PopAxisAlignedClip();
}

void Painter::logo(const draw::Logo& op) {
    if (!logo_document_) {
        text(op.fallback);
        return;
    }
    svg_context_->SetTransform(D2D1::Matrix3x2F::Translation(op.origin.x, op.origin.y));
    svg_context_->DrawSvgDocument(logo_document_.get());
    // svg_context_ is the render target seen through another interface, so the translation must be
    // undone before the next op.
    svg_context_->SetTransform(D2D1::Matrix3x2F::Identity());
}

}  // namespace norveth
