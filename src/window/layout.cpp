/*
 * Answers the window's geometry questions from fixed rectangles and the measured link rectangles.
 * It covers where each element sits, which element a point hits, whether a point drags the window,
 * the window's pixel placement, the indeterminate bar's moving segment and whether a tick
 * repaints. Every function is pure except tick_repaints, which updates the caller's last key.
 */
#include "window/layout.h"

#include <algorithm>
#include <cmath>

namespace norveth {

namespace {
constexpr Rect CLOSE_RECT{474, 0, 520, 40};
constexpr Rect LEFT_BUTTON{280, 286, 376, 322};
constexpr Rect RIGHT_BUTTON{384, 286, 488, 322};

// A linear search of visible_elements; only the secondary button's placement uses it.
bool shows(const WindowModel& model, Element element) {
    const auto visible = visible_elements(model);
    return std::find(visible.begin(), visible.end(), element) != visible.end();
}
}  // namespace

Rect element_rect(Element element, const WindowModel& model, const LinkRects& links) {
    switch (element) {
    case Element::CloseButton:
        return CLOSE_RECT;
    case Element::TermsLink:
        return links.terms;
    case Element::PrivacyLink:
        return links.privacy;
    case Element::NoticesLink:
        return links.notices;
    case Element::SecondaryButton:
        // Beside the primary button when there is one; in its place when it is alone.
        return shows(model, Element::PrimaryButton) ? LEFT_BUTTON : RIGHT_BUTTON;
    case Element::PrimaryButton:
    case Element::BackButton:
        return RIGHT_BUTTON;
    }
    // Reached only for a value outside the enum: an empty rectangle at the origin.
    return {};
}

std::optional<Element> hit_test(const WindowModel& model, const LinkRects& links, Point p) {
    for (const Element element : visible_elements(model)) {
        // Disabled elements are skipped, so a point over one falls through to later elements or to
        // none; in the top band, in_caption then lets that point drag the window.
        if (is_enabled(model, element) && element_rect(element, model, links).contains(p)) return element;
    }
    return std::nullopt;
}

bool in_caption(const WindowModel& model, const LinkRects& links, Point p) {
    return p.y < CAPTION_HEIGHT && !hit_test(model, links, p);
}

Point to_dips(int x, int y, std::uint32_t dpi) {
    const float scale = static_cast<float>(dpi) / static_cast<float>(BASE_DPI);
    // At 144 DPI the scale is 1.5, so pixel (300, 60) becomes (200, 40) DIPs.
    return {static_cast<float>(x) / scale, static_cast<float>(y) / scale};
}

WindowPlacement place_window(std::int32_t work_left, std::int32_t work_top, std::int32_t work_right,
                             std::int32_t work_bottom, std::uint32_t dpi) {
    const double scale = static_cast<double>(dpi) / BASE_DPI;
    // std::round rounds halves away from zero.
    const auto width = static_cast<std::int32_t>(std::round(CANVAS_WIDTH * scale));
    const auto height = static_cast<std::int32_t>(std::round(CANVAS_HEIGHT * scale));
    // With a work area from 0 to 1920 and width 780, x is 570. A work area smaller than the window
    // gives a negative offset, placing the window partly before the work area's edge.
    return {work_left + (work_right - work_left - width) / 2, work_top + (work_bottom - work_top - height) / 2, width,
            height};
}

Rect indeterminate_segment(std::chrono::milliseconds elapsed) {
    constexpr std::int64_t period = 1600;
    // The double modulo keeps t in 0..1599 even for a negative elapsed.
    const std::int64_t t = ((elapsed.count() % period) + period) % period;
    // x runs from -104.8 to 488 over a period, and the segment is clipped to the track's 32..488.
    // At t 0 it is empty (32 to 32); at t 800 it spans 191.6 to 328.4.
    const float x = static_cast<float>(t) / period * 592.8f - 104.8f;
    return {std::max(x, 32.0f), 212, std::min(x + 136.8f, 488.0f), 216};
}

bool tick_repaints(std::optional<TickKey>& last, const WindowModel& model) {
    TickKey key{progress_of(model), status_text(model)};
    // An indeterminate bar repaints on every tick because its segment moves. Otherwise a repaint
    // happens only on the first tick or when progress or status changes.
    const bool repaint = key.progress.kind == Progress::Kind::Indeterminate || !last ||
                         last->progress != key.progress || last->status != key.status;
    // `last` changes only on a repaint, so it holds what the last repainting tick showed.
    if (repaint) last = std::move(key);
    return repaint;
}

}  // namespace norveth
