// Where everything on the setup window is, in device-independent pixels (DIPs, 1/96 inch) of a fixed
// 520 x 340 canvas, and the pure rules that follow from it: which element a point hits, which points
// drag the window, where the window goes on its monitor, and when the progress tick repaints.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "window/model.h"

namespace norveth {

struct Point {
    float x = 0;
    float y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

struct Rect {
    float left = 0;
    float top = 0;
    float right = 0;
    float bottom = 0;

    [[nodiscard]] float width() const { return right - left; }
    [[nodiscard]] float height() const { return bottom - top; }
    // Left and top edges inside, right and bottom outside.
    [[nodiscard]] bool contains(Point p) const { return left <= p.x && p.x < right && top <= p.y && p.y < bottom; }
    friend bool operator==(const Rect&, const Rect&) = default;
};

inline constexpr float CANVAS_WIDTH = 520;
inline constexpr float CANVAS_HEIGHT = 340;
inline constexpr std::uint32_t BASE_DPI = 96;
inline constexpr float CAPTION_HEIGHT = 40;  // the top band that drags the window

// The texts and the progress bar: drawn there, and reported there to screen readers.
inline constexpr Rect TITLE_RECT{32, 108, 488, 136};
inline constexpr Rect STATUS_RECT{32, 142, 488, 186};
inline constexpr Rect TRACK_RECT{32, 212, 488, 216};

// The rectangles of the three links, measured once from the consent text (see text_styles_win32.h).
struct LinkRects {
    Rect terms;
    Rect privacy;
    Rect notices;
};

// The pointer as painting and input see it.
struct Pointer {
    std::optional<Element> hover;    // under the pointer
    std::optional<Element> pressed;  // where the left button went down and is still down
};

[[nodiscard]] Rect element_rect(Element element, const WindowModel& model, const LinkRects& links);

// The first visible, enabled element whose rectangle holds `p`, in the visible elements' order.
[[nodiscard]] std::optional<Element> hit_test(const WindowModel& model, const LinkRects& links, Point p);

// Whether a point of the window, in DIPs from its top-left corner, moves the window: the top band
// except where an element is.
[[nodiscard]] bool in_caption(const WindowModel& model, const LinkRects& links, Point p);

// Pixels to DIPs at `dpi`.
[[nodiscard]] Point to_dips(int x, int y, std::uint32_t dpi);

struct WindowPlacement {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
};

// The window's pixel size at `dpi` (halves rounded away from zero), centred in the work area with
// division truncating toward zero.
[[nodiscard]] WindowPlacement place_window(std::int32_t work_left, std::int32_t work_top, std::int32_t work_right,
                                           std::int32_t work_bottom, std::uint32_t dpi);

// The moving segment of the indeterminate bar at `elapsed` since start-up: it enters the track at the
// left, leaves at the right, and repeats every 1.6 s.
[[nodiscard]] Rect indeterminate_segment(std::chrono::milliseconds elapsed);

// What a progress tick showed: repainting again is needed only when this changes, or every tick while
// the bar is indeterminate.
struct TickKey {
    Progress progress;
    std::string status;
};

// Decides one tick: true when the window must repaint; `last` then holds the new key.
[[nodiscard]] bool tick_repaints(std::optional<TickKey>& last, const WindowModel& model);

}  // namespace norveth
