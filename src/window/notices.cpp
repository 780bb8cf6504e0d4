/*
 * Keeps the notices view's scroll offset between 0 and max_offset and maps it to and from a
 * scrollbar thumb. Wheel, key and paging scrolls go through scroll_by. A press on the thumb
 * records grab and sets dragging, and drag_to then turns the pointer's height back into an offset.
 * Each returns whether the offset changed.
 */
#include "window/notices.h"

#include <algorithm>

namespace norveth {

namespace {
constexpr float VIEWPORT_HEIGHT = NOTICES_VIEWPORT.bottom - NOTICES_VIEWPORT.top;  // 196
constexpr float MIN_THUMB = 24;
constexpr Rect ZONE{478, NOTICES_VIEWPORT.top, 494, NOTICES_VIEWPORT.bottom};
constexpr float THUMB_LEFT = 484;
constexpr float THUMB_RIGHT = 488;

// For text 392 DIPs high: 196 × 196 / 392 = 98. Text 3000 high would give 12.8, which is raised to
// 24.
float thumb_length(float height) { return std::max(VIEWPORT_HEIGHT * VIEWPORT_HEIGHT / height, MIN_THUMB); }

bool move_to(NoticesScroll& scroll, float offset) {
    // Reports no change for an equal offset, so the caller can skip a repaint.
    if (offset == scroll.offset) return false;
    scroll.offset = offset;
    return true;
}
}  // namespace

float NoticesScroll::max_offset() const { return std::max(height - VIEWPORT_HEIGHT, 0.0f); }

bool scroll_by(NoticesScroll& scroll, float delta) {
    // Clamped to 0 to max_offset; for text that fits, max_offset is 0 and so is the result.
    return move_to(scroll, std::min(scroll.max_offset(), std::max(scroll.offset + delta, 0.0f)));
}

// A notch towards the user, -120, gives +48: scrolling down.
float wheel_scroll(int wheel_delta) { return static_cast<float>(wheel_delta) / -WHEEL_NOTCH * WHEEL_STEP; }

std::optional<Rect> thumb_rect(const NoticesScroll& scroll) {
    if (scroll.height <= VIEWPORT_HEIGHT) return std::nullopt;
    const float length = thumb_length(scroll.height);
    const float range = scroll.max_offset();
    // Maps the offset linearly onto the thumb's travel. With height 392, the range is 196 and the
    // length 98, so offset 98 puts the top at 56 + 98 × 98 / 196 = 105. The early return above
    // keeps the range above 0.
    const float top =
        NOTICES_VIEWPORT.top + std::min(range, std::max(scroll.offset, 0.0f)) * (VIEWPORT_HEIGHT - length) / range;
    return Rect{THUMB_LEFT, top, THUMB_RIGHT, top + length};
}

bool in_scrollbar_zone(Point p) { return ZONE.contains(p); }

Press press_scrollbar(NoticesScroll& scroll, float y) {
    const auto thumb = thumb_rect(scroll);
    if (!thumb) return {};
    // The thumb's top edge counts as on it; its bottom edge does not.
    if (thumb->top <= y && y < thumb->bottom) {
        scroll.dragging = true;
        scroll.grab = y - thumb->top;
        return {true, false};
    }
    return {false, scroll_by(scroll, y < thumb->top ? -NOTICES_PAGE_STEP : NOTICES_PAGE_STEP)};
}

bool drag_to(NoticesScroll& scroll, float y) {
    const auto thumb = thumb_rect(scroll);
    // With no thumb the text fits, so the offset returns to 0.
    if (!thumb) return move_to(scroll, 0);
    const float travel = VIEWPORT_HEIGHT - thumb->height();
    // Subtracting grab keeps the pointer at the same spot on the thumb, so the thumb does not jump
    // at the start of a drag.
    const float fraction = std::clamp((y - scroll.grab - NOTICES_VIEWPORT.top) / travel, 0.0f, 1.0f);
    return move_to(scroll, scroll.max_offset() * fraction);
}

}  // namespace norveth
