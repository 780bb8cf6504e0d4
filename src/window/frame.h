// One frame of the setup window as a list of drawing operations, decided from the model, the pointer
// and the measured links alone. The Direct2D painter replays the list; nothing here knows about it.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "window/layout.h"
#include "window/model.h"
#include "window/notices.h"

namespace norveth {

// The window's eight text styles; the painter holds one text format for each.
enum class TextStyle : std::uint8_t {
    Title,
    Status,
    Percent,
    Consent,
    PrimaryLabel,
    SecondaryLabel,
    NoticesTitle,
    NoticesBody,
};
inline constexpr std::size_t TEXT_STYLE_COUNT = 8;

using Color = std::uint32_t;  // 0xRRGGBB

namespace color {
inline constexpr Color canvas = 0x08090B;
inline constexpr Color bright = 0xF0F2F5;  // title, logo text, close glyph, secondary labels
inline constexpr Color soft = 0xBEC6D1;    // status, percentage, notices text
inline constexpr Color muted = 0x798494;   // consent text
inline constexpr Color accent = 0x14D0E3;  // links, progress, primary button, focus outlines
inline constexpr Color accent_hover = 0x3DE6F5;
inline constexpr Color accent_pressed = 0x0892A8;
inline constexpr Color on_accent = 0x00161A;
inline constexpr Color track = 0x1F232A;  // progress track, footer hairline, hovered secondary fill
inline constexpr Color secondary_fill = 0x181B20;
inline constexpr Color secondary_border = 0x262B33;
inline constexpr Color secondary_border_hover = 0x30363F;
inline constexpr Color footer = 0x121418;
inline constexpr Color close_hover = 0xFF4D5E;
inline constexpr Color white = 0xFFFFFF;
inline constexpr Color quiet_focus = 0x576170;  // focus outline of the secondary and back buttons
}  // namespace color

namespace draw {
// A filled rectangle, rounded when radius > 0.
struct Fill {
    Rect rect;
    Color color;
    float radius = 0;
    float opacity = 1;
    friend bool operator==(const Fill&, const Fill&) = default;
};
// A rounded rectangle's outline, `width` wide, centred on the rectangle's edges.
struct Outline {
    Rect rect;
    Color color;
    float radius = 0;
    float width = 1;
    friend bool operator==(const Outline&, const Outline&) = default;
};
struct Line {
    Point from;
    Point to;
    Color color;
    float width = 1;
    friend bool operator==(const Line&, const Line&) = default;
};
// A text laid out in `rect` (its width and height bound the layout) and drawn at its top-left corner.
struct Text {
    std::string text;  // UTF-8
    TextStyle style;
    Rect rect;
    Color color;
    float opacity = 1;
    bool underline = false;
    friend bool operator==(const Text&, const Text&) = default;
};
// The laid-out notices text with its top-left corner at `origin`, clipped to `clip`.
struct NoticesText {
    Point origin;
    Rect clip;
    Color color;
    friend bool operator==(const NoticesText&, const NoticesText&) = default;
};
// The logo at `origin`; where it cannot be drawn, `fallback` stands in its place.
struct Logo {
    Point origin;
    Text fallback;
    friend bool operator==(const Logo&, const Logo&) = default;
};
}  // namespace draw

using DrawOp = std::variant<draw::Fill, draw::Outline, draw::Line, draw::Text, draw::Logo, draw::NoticesText>;

// The consent text's pieces and the links' labels: drawn here, measured at start-up.
inline constexpr std::string_view CONSENT_START = "By installing, you agree to the Norveth ";
inline constexpr std::string_view TERMS_LABEL = "Terms of Service";
inline constexpr std::string_view CONSENT_MIDDLE = "and acknowledge the ";
inline constexpr std::string_view PRIVACY_LABEL = "Privacy Policy";
inline constexpr std::string_view NOTICES_LABEL = "Third-party notices";

inline constexpr float LOGO_WIDTH = 107.4545f;  // 26 x 591 / 143: the logo's view box at 26 DIPs tall
inline constexpr float LOGO_HEIGHT = 26;

struct FrameInput {
    const WindowModel& model;
    const Pointer& pointer;
    const LinkRects& links;
    std::uint32_t dpi;                  // the footer's hairline is one device pixel
    std::chrono::milliseconds elapsed;  // since start-up: the indeterminate bar's phase
    // The notices text's scrolling while the view is open and its text is laid out; otherwise none, and
    // an open view shows the screen's content behind its own elements.
    const NoticesScroll* notices = nullptr;
};

// Everything one frame draws, in drawing order, starting with the canvas.
[[nodiscard]] std::vector<DrawOp> build_frame(const FrameInput& input);

}  // namespace norveth
