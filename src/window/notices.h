// The licence notices view's scrolling: the text scrolls under a 196-DIP viewport, by wheel, keys, paging
// and a thumb that can be dragged. Pure arithmetic on the view's state; the window lays the text out and
// draws it.
#pragma once

#include <optional>

#include "window/layout.h"

namespace norveth {

inline constexpr Rect NOTICES_HEADING{32, 10, 460, 40};
inline constexpr Rect NOTICES_VIEWPORT{32, 56, 476, 252};
inline constexpr float NOTICES_LAYOUT_WIDTH = 444;
inline constexpr float NOTICES_LINE_STEP = 40;   // Up and Down
inline constexpr float NOTICES_PAGE_STEP = 156;  // Page Up and Page Down, and a press beside the thumb
inline constexpr float WHEEL_NOTCH = 120;
inline constexpr float WHEEL_STEP = 48;  // one notch

struct NoticesScroll {
    float height = 0;   // of the laid-out text; 0 when there is none
    float offset = 0;   // how far the text is scrolled up, 0 to max_offset
    bool dragging = false;
    float grab = 0;     // from the thumb's top to the pointer when the drag began

    [[nodiscard]] float max_offset() const;
};

// Scrolls by `delta` DIPs (negative: towards the top), within the text. True when the offset changed.
[[nodiscard]] bool scroll_by(NoticesScroll& scroll, float delta);

// The wheel's signed delta in DIPs of scrolling: turning it towards the user scrolls down.
[[nodiscard]] float wheel_scroll(int wheel_delta);

// The thumb, as long as the viewport is to the text but at least 24 DIPs; none when the text fits.
[[nodiscard]] std::optional<Rect> thumb_rect(const NoticesScroll& scroll);

// Where a press goes to the scrollbar rather than to the elements: a band beside the text.
[[nodiscard]] bool in_scrollbar_zone(Point p);

// A press in the scrollbar zone at height `y`: on the thumb it begins a drag (true: the window must
// take the capture); above or below it pages. `changed` tells whether the offset moved.
struct Press {
    bool capture = false;
    bool changed = false;
};
[[nodiscard]] Press press_scrollbar(NoticesScroll& scroll, float y);

// The pointer moved to `y` during a drag. True when the offset changed.
[[nodiscard]] bool drag_to(NoticesScroll& scroll, float y);

}  // namespace norveth
