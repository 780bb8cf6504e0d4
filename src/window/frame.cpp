/*
 * Turns one FrameInput into the frame's drawing list. A Frame borrows the input and appends
 * operations to its own vector in painting order; build then moves the vector out. The order is:
 * the canvas, then either the notices view or the main content (logo, title, progress, consent),
 * then the footer, and last each visible element with its focus outline. That order paints the
 * elements above all the content. Every color and rectangle comes from the model, the pointer, the
 * measured links or the fixed layout constants.
 */
#include "window/frame.h"

namespace norveth {

namespace {
constexpr Rect CANVAS{0, 0, CANVAS_WIDTH, CANVAS_HEIGHT};
constexpr Point LOGO_ORIGIN{32, 52};
constexpr Rect STATUS_BESIDE_PERCENT{32, 142, 408, 186};
constexpr Rect PERCENT{408, 142, 488, 162};
constexpr Rect CONSENT_LINE_1{32, 204, 488, 224};
constexpr Rect CONSENT_LINE_2{32, 224, 488, 244};
constexpr Rect FOOTER{0, 268, 520, 340};
constexpr float TRACK_RADIUS = 2;
constexpr float THUMB_RADIUS = 2;  // half the thumb's width
constexpr float BUTTON_RADIUS = 4;
constexpr float FOCUS_RADIUS = 6;
constexpr float FOCUS_GAP = 2;
constexpr float GLYPH_ARM = 5;  // half the close glyph's width
constexpr float DISABLED_OPACITY = 0.4f;

class Frame {
public:
    explicit Frame(const FrameInput& input) : in_(input) {}

    // Rvalue-qualified because it moves `ops_` out, which leaves the Frame spent; build_frame
    // calls it on a temporary.
    std::vector<DrawOp> build() && {
        ops_.push_back(draw::Fill{CANVAS, color::canvas});
        // An open notices view whose text is not laid out (`notices` null) falls back to the main
        // content, while the element loop below still draws the open view's own elements.
        if (in_.model.notices_open && in_.notices != nullptr) {
            notices(*in_.notices);
        } else {
            main_content();
        }
        footer();
        for (const Element element : visible_elements(model())) {
            element_look(element);
            // An outline needs both focus on the element and `focus_visible`; a focused element
            // with `focus_visible` false draws none.
            if (model().focus_visible && model().focus == element) focus_outline(element);
        }
        return std::move(ops_);
    }

private:
    const WindowModel& model() const { return in_.model; }
    bool hovered(Element element) const { return in_.pointer.hover == element; }
    Rect rect_of(Element element) const { return element_rect(element, model(), in_.links); }

    void text(std::string_view text, TextStyle style, Rect rect, Color color, float opacity = 1) {
        ops_.push_back(draw::Text{std::string(text), style, rect, color, opacity});
    }
    void link(std::string_view label, Rect rect, bool underline) {
        ops_.push_back(draw::Text{std::string(label), TextStyle::Consent, rect, color::accent, 1, underline});
    }

    void main_content() {
        // The fallback text gets the logo's own box, from 32,52 to about 139.45,78.
        const Rect logo{LOGO_ORIGIN.x, LOGO_ORIGIN.y, LOGO_ORIGIN.x + LOGO_WIDTH, LOGO_ORIGIN.y + LOGO_HEIGHT};
        ops_.push_back(draw::Logo{LOGO_ORIGIN, {"Norveth", TextStyle::Title, logo, color::bright}});
        text(title_text(model()), TextStyle::Title, TITLE_RECT, color::bright);
        progress();
        if (shows_consent(model())) consent();
    }

    void notices(const NoticesScroll& scroll) {
        text(NOTICES_LABEL, TextStyle::NoticesTitle, NOTICES_HEADING, color::bright);
        // Moving the origin up by the offset scrolls the text under a fixed clip; with offset 120,
        // the point 120 DIPs into the text sits at the viewport's top edge.
        const Point origin{NOTICES_VIEWPORT.left, NOTICES_VIEWPORT.top - scroll.offset};
        ops_.push_back(draw::NoticesText{origin, NOTICES_VIEWPORT, color::soft});
        // thumb_rect decides whether there is a thumb at all; dragging only changes its shade.
        if (const auto thumb = thumb_rect(scroll)) {
            const Color shade = scroll.dragging ? color::muted : color::secondary_border_hover;
            ops_.push_back(draw::Fill{*thumb, shade, THUMB_RADIUS});
        }
    }

    void progress() {
        const Progress shown = progress_of(model());
        const bool determinate = shown.kind == Progress::Kind::Determinate;
        // A determinate bar narrows the status to end at x 408, leaving PERCENT (408 to 488) for
        // the percentage; otherwise the status spans STATUS_RECT to 488.
        text(status_text(model()), TextStyle::Status, determinate ? STATUS_BESIDE_PERCENT : STATUS_RECT, color::soft);
        if (determinate) text(percent_text(shown.permille), TextStyle::Percent, PERCENT, color::soft);
        // A hidden bar still leaves the status text drawn above.
        if (shown.kind == Progress::Kind::Hidden) return;

        ops_.push_back(draw::Fill{TRACK_RECT, color::track, TRACK_RADIUS});
        // The indeterminate segment is taken first and replaced when the bar is determinate:
        // permille 250 on the 456-DIP track gives width 114, so the fill spans x 32 to 146.
        Rect fill = indeterminate_segment(in_.elapsed);
        if (determinate) {
            const float width = static_cast<float>(shown.permille) * TRACK_RECT.width() / 1000.0f;
            fill = {TRACK_RECT.left, TRACK_RECT.top, TRACK_RECT.left + width, TRACK_RECT.bottom};
        }
        ops_.push_back(draw::Fill{fill, color::accent, TRACK_RADIUS});
    }

    void consent() {
        text(CONSENT_START, TextStyle::Consent, CONSENT_LINE_1, color::muted);
        link(TERMS_LABEL, in_.links.terms, hovered(Element::TermsLink));
        text(CONSENT_MIDDLE, TextStyle::Consent, CONSENT_LINE_2, color::muted);
        link(PRIVACY_LABEL, in_.links.privacy, hovered(Element::PrivacyLink));
        // The closing full stop starts where the privacy link's measured rectangle ends and runs
        // to the right margin on the second line's band (224 to 244).
        text(".", TextStyle::Consent, {in_.links.privacy.right, 224, 488, 244}, color::muted);
    }

    void footer() {
        ops_.push_back(draw::Fill{FOOTER, color::footer});
        // One device pixel at any scale.
        const float hairline = static_cast<float>(BASE_DPI) / static_cast<float>(in_.dpi);
        ops_.push_back(draw::Fill{{0, FOOTER.top, CANVAS_WIDTH, FOOTER.top + hairline}, color::track});
    }

    void element_look(Element element) {
        const Rect rect = rect_of(element);
        switch (element) {
        case Element::CloseButton:
            close_glyph(rect);
            return;
        case Element::TermsLink:
        case Element::PrivacyLink:
            // Nothing is added for these two here; their focus outline is still drawn from the
            // measured link rectangles.
            return;  // drawn with the consent text
        case Element::NoticesLink:
            link(NOTICES_LABEL, rect, hovered(element));
            return;
        case Element::SecondaryButton:
            secondary_button(rect, secondary_label(model()), hovered(element));
            return;
        case Element::BackButton:
            secondary_button(rect, "Back", hovered(element));
            return;
        case Element::PrimaryButton:
            primary_button(rect, element);
            return;
        }
    }

    void close_glyph(Rect rect) {
        const bool hover = hovered(Element::CloseButton);
        if (hover) ops_.push_back(draw::Fill{rect, color::close_hover});
        const Color glyph = hover ? color::white : color::bright;
        const float cx = (rect.left + rect.right) / 2;
        const float cy = (rect.top + rect.bottom) / 2;
        ops_.push_back(draw::Line{{cx - GLYPH_ARM, cy - GLYPH_ARM}, {cx + GLYPH_ARM, cy + GLYPH_ARM}, glyph});
        ops_.push_back(draw::Line{{cx + GLYPH_ARM, cy - GLYPH_ARM}, {cx - GLYPH_ARM, cy + GLYPH_ARM}, glyph});
    }

    void secondary_button(Rect rect, std::string_view label, bool hover) {
        ops_.push_back(draw::Fill{rect, hover ? color::track : color::secondary_fill, BUTTON_RADIUS});
        // The half-DIP inset puts the one-wide outline, centred on its rectangle's edges, wholly
        // inside the fill.
        const Rect inset{rect.left + 0.5f, rect.top + 0.5f, rect.right - 0.5f, rect.bottom - 0.5f};
        ops_.push_back(draw::Outline{inset, hover ? color::secondary_border_hover : color::secondary_border,
                                     BUTTON_RADIUS});
        text(label, TextStyle::SecondaryLabel, rect, color::bright);
    }

    void primary_button(Rect rect, Element element) {
        Color fill = color::accent;
        float opacity = 1;
        // Disabled takes precedence over hover: a disabled button keeps the plain accent at 40%
        // opacity and its label fades with it. The pressed shade shows only while the pointer is
        // still over the button.
        if (!is_enabled(model(), element)) {
            opacity = DISABLED_OPACITY;
        } else if (hovered(element)) {
            fill = in_.pointer.pressed == element ? color::accent_pressed : color::accent_hover;
        }
        ops_.push_back(draw::Fill{rect, fill, BUTTON_RADIUS, opacity});
        text(primary_label(model()), TextStyle::PrimaryLabel, rect, color::on_accent, opacity);
    }

    void focus_outline(Element element) {
        const Rect r = rect_of(element);
        const bool quiet = element == Element::SecondaryButton || element == Element::BackButton;
        // The outline stands FOCUS_GAP (2) DIPs outside the element on each side, so a 96×36
        // button gets a 100×40 outline. Only the secondary and back buttons use the quiet color.
        ops_.push_back(draw::Outline{{r.left - FOCUS_GAP, r.top - FOCUS_GAP, r.right + FOCUS_GAP, r.bottom + FOCUS_GAP},
                                     quiet ? color::quiet_focus : color::accent, FOCUS_RADIUS});
    }

    // A reference into the caller's input: a Frame lives only for the build_frame call.
    const FrameInput& in_;
    std::vector<DrawOp> ops_;
};
}  // namespace

std::vector<DrawOp> build_frame(const FrameInput& input) {
    return Frame(input).build();
}

}  // namespace norveth
