/*
 * Checks build_frame's list of DrawOps for each screen of the window model: the exact rects,
 * colours and opacities of fills, texts, outlines, lines and the logo, and the order they are
 * drawn in. The models come from the screens helpers (ready, preparing, installing, failed), and
 * frame passes the pointer, DPI, elapsed time and notices scroll through. The local helpers pick
 * the ops of one kind out of a frame, or find the single text or fill expected at a place. A
 * Pointer is written as the hovered element, then the pressed one.
 */
#include "window/frame.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "screens.h"

namespace norveth {

namespace {

using E = Element;
using namespace screens;
using std::chrono::milliseconds;

// Footer buttons in 96 DPI units, with an 8-pixel gap between them: the right one holds the
// primary action (Install, Retry), the left one Cancel or Close.
constexpr Rect RIGHT_BUTTON{384, 286, 488, 322};
constexpr Rect LEFT_BUTTON{280, 286, 376, 322};

// Builds one frame with the shared links rects; the defaults are the resting state: no pointer, 96
// DPI, no time elapsed and no notices text.
std::vector<DrawOp> frame(const WindowModel& model, Pointer pointer = {}, std::uint32_t dpi = 96,
                          milliseconds elapsed = milliseconds(0), const NoticesScroll* notices = nullptr) {
    return build_frame({model, pointer, links, dpi, elapsed, notices});
}

// Copies out every op holding this alternative, keeping drawing order.
template <class Op>
std::vector<Op> all(const std::vector<DrawOp>& ops) {
    std::vector<Op> out;
    for (const auto& op : ops) {
        if (const auto* found = std::get_if<Op>(&op)) out.push_back(*found);
    }
    return out;
}

// The one text of the frame with these words; fails the test when there is not exactly one.
draw::Text text(const std::vector<DrawOp>& ops, std::string_view words) {
    std::vector<draw::Text> found;
    for (const auto& t : all<draw::Text>(ops)) {
        if (t.text == words) found.push_back(t);
    }
    EXPECT_EQ(found.size(), 1u) << words;
    // An empty Text is returned on failure, so the caller's own comparisons fail too rather than
    // passing by accident.
    return found.empty() ? draw::Text{} : found.front();
}

bool has_text(const std::vector<DrawOp>& ops, std::string_view words) {
    const auto texts = all<draw::Text>(ops);
    return std::any_of(texts.begin(), texts.end(), [&](const draw::Text& t) { return t.text == words; });
}

// The fill drawn exactly over `rect`; fails the test when there is none.
draw::Fill fill_at(const std::vector<DrawOp>& ops, Rect rect) {
    for (const auto& f : all<draw::Fill>(ops)) {
        if (f.rect == rect) return f;
    }
    ADD_FAILURE() << "no fill at " << rect.left << "," << rect.top << "," << rect.right << "," << rect.bottom;
    return {};
}

TEST(Frame, ReadyScreenInDrawingOrder) {
    const auto ops = frame(ready());
    ASSERT_GE(ops.size(), 3u);
    // The first op paints the whole 520 by 340 canvas, and the logo follows it directly.
    EXPECT_EQ(std::get<draw::Fill>(ops[0]), (draw::Fill{{0, 0, 520, 340}, 0x08090B}));
    EXPECT_EQ(std::get<draw::Logo>(ops[1]),
              (draw::Logo{{32, 52}, {"Norveth", TextStyle::Title, {32, 52, 32 + LOGO_WIDTH, 78}, 0xF0F2F5}}));
    EXPECT_EQ(text(ops, "Install Norveth"), (draw::Text{"Install Norveth", TextStyle::Title, {32, 108, 488, 136}, 0xF0F2F5}));
    EXPECT_EQ(text(ops, "Version 1.2.3"), (draw::Text{"Version 1.2.3", TextStyle::Status, {32, 142, 488, 186}, 0xBEC6D1}));
    // The consent sentence is split into separate texts so each link can have its own colour and
    // rect; the closing period begins at x 250 on the second line, after the last link.
    EXPECT_EQ(text(ops, "By installing, you agree to the Norveth ").rect, (Rect{32, 204, 488, 224}));
    EXPECT_EQ(text(ops, "and acknowledge the ").color, 0x798494u);
    EXPECT_EQ(text(ops, "Terms of Service"), (draw::Text{"Terms of Service", TextStyle::Consent, links.terms, 0x14D0E3}));
    EXPECT_EQ(text(ops, "Privacy Policy").rect, links.privacy);
    EXPECT_EQ(text(ops, ".").rect, (Rect{250, 224, 488, 244}));
    EXPECT_EQ(text(ops, "Third-party notices").rect, links.notices);
    // The footer band runs from y 268 to the bottom, and its hairline is the one-pixel strip along
    // its top edge.
    EXPECT_EQ(fill_at(ops, {0, 268, 520, 340}).color, 0x121418u);
    EXPECT_EQ(fill_at(ops, {0, 268, 520, 269}).color, 0x1F232Au);
    EXPECT_EQ(fill_at(ops, RIGHT_BUTTON), (draw::Fill{RIGHT_BUTTON, 0x14D0E3, 4}));
    EXPECT_EQ(text(ops, "Install").color, 0x00161Au);
    EXPECT_EQ(fill_at(ops, LEFT_BUTTON).color, 0x181B20u);
    EXPECT_EQ(text(ops, "Cancel").rect, LEFT_BUTTON);
    EXPECT_TRUE(all<draw::Outline>(ops).size() == 1) << "the secondary button's border, no focus outline";

    // The footer comes before the elements, the close glyph first among them.
    const auto footer = std::find(ops.begin(), ops.end(), DrawOp{draw::Fill{{0, 268, 520, 340}, 0x121418}});
    // Iterator positions are compared, so the footer fill must appear earlier in ops than the
    // first stroke of the close glyph.
    const auto first_line = std::find_if(ops.begin(), ops.end(), [](const DrawOp& op) {
        return std::holds_alternative<draw::Line>(op);
    });
    EXPECT_LT(footer, first_line);
}

TEST(Frame, LinksUnderlinedOnlyWhileHovered) {
    // Only the link named as hovered gets the underline; the other links stay plain.
    EXPECT_FALSE(text(frame(ready()), "Terms of Service").underline);
    EXPECT_TRUE(text(frame(ready(), {E::TermsLink, {}}), "Terms of Service").underline);
    EXPECT_FALSE(text(frame(ready(), {E::TermsLink, {}}), "Privacy Policy").underline);
    EXPECT_TRUE(text(frame(ready(), {E::PrivacyLink, {}}), "Privacy Policy").underline);
    EXPECT_TRUE(text(frame(ready(), {E::NoticesLink, {}}), "Third-party notices").underline);
}

// One row per state of the primary button: the model factory, the pointer, and the fill colour and
// opacity expected.
struct PrimaryCase {
    const char* name;
    WindowModel (*model)();
    Pointer pointer;
    Color fill;
    float opacity;
};

// A press darkens the button only while the pointer is still over it; a press that moved away
// draws as the resting state. While preparing, the button is disabled: it keeps its base colour at
// 0.4 opacity whatever the pointer does.
const PrimaryCase primary_cases[] = {
    {"normal", ready, {}, 0x14D0E3, 1},
    {"hovered", ready, {E::PrimaryButton, {}}, 0x3DE6F5, 1},
    {"hovered and pressed", ready, {E::PrimaryButton, E::PrimaryButton}, 0x0892A8, 1},
    {"pressed, pointer moved away", ready, {{}, E::PrimaryButton}, 0x14D0E3, 1},
    {"disabled", preparing, {}, 0x14D0E3, 0.4f},
    {"disabled, hovered and pressed", preparing, {E::PrimaryButton, E::PrimaryButton}, 0x14D0E3, 0.4f},
};

TEST(Frame, PrimaryButtonColourByState) {
    for (const auto& c : primary_cases) {
        const auto ops = frame(c.model(), c.pointer);
        const draw::Fill fill = fill_at(ops, RIGHT_BUTTON);
        EXPECT_EQ(fill.color, c.fill) << c.name;
        EXPECT_EQ(fill.opacity, c.opacity) << c.name;
        EXPECT_EQ(text(ops, "Install").opacity, c.opacity) << c.name;
    }
}

TEST(Frame, SecondaryButtonHoverChangesFillAndBorderNotPress) {
    // Hover changes both the fill and the border. A press without hover leaves the border at its
    // resting colour, 0x262B33.
    const auto hovered = frame(ready(), {E::SecondaryButton, E::SecondaryButton});
    EXPECT_EQ(fill_at(hovered, LEFT_BUTTON).color, 0x1F232Au);
    const auto border = all<draw::Outline>(hovered).at(0);
    // The border is inset half a pixel on each side of the 280..376 by 286..322 button.
    EXPECT_EQ(border, (draw::Outline{{280.5f, 286.5f, 375.5f, 321.5f}, 0x30363F, 4}));
    EXPECT_EQ(all<draw::Outline>(frame(ready(), {{}, E::SecondaryButton})).at(0).color, 0x262B33u);
}

TEST(Frame, CloseGlyphTurnsWhiteOnRedWhenHovered) {
    const auto plain = all<draw::Line>(frame(ready()));
    // The close glyph is two crossing strokes in the square 492..502 by 15..25. Hovering adds a
    // red fill over the 46 by 40 corner and turns the strokes white.
    ASSERT_EQ(plain.size(), 2u);
    EXPECT_EQ(plain[0], (draw::Line{{492, 15}, {502, 25}, 0xF0F2F5}));
    EXPECT_EQ(plain[1], (draw::Line{{502, 15}, {492, 25}, 0xF0F2F5}));

    const auto ops = frame(ready(), {E::CloseButton, {}});
    EXPECT_EQ(fill_at(ops, {474, 0, 520, 40}).color, 0xFF4D5Eu);
    EXPECT_EQ(all<draw::Line>(ops).at(0).color, 0xFFFFFFu);
}

TEST(Frame, DeterminateProgressFromEmptyToFull) {
    WindowModel model = installing();
    // With a total of 1000 and nothing downloaded, the bar's fill has zero width at x 32 inside
    // the 32..488 track.
    progress(model).total = 1000;
    auto ops = frame(model);
    EXPECT_EQ(fill_at(ops, {32, 212, 488, 216}), (draw::Fill{{32, 212, 488, 216}, 0x1F232A, 2}));
    EXPECT_EQ(fill_at(ops, {32, 212, 32, 216}).color, 0x14D0E3u);
    EXPECT_EQ(text(ops, "0%"), (draw::Text{"0%", TextStyle::Percent, {408, 142, 488, 162}, 0xBEC6D1}));
    // The status text stops at x 408, leaving 408..488 for the percentage.
    EXPECT_EQ(text(ops, "Downloading 0.0 of 0.0 MB").rect, (Rect{32, 142, 408, 186}));
    EXPECT_FALSE(has_text(ops, "By installing, you agree to the Norveth "));

    // At 1000 of 1000 bytes the fill spans the whole track, 32..488, with the track's corner
    // radius.
    progress(model).downloaded = 1000;
    ops = frame(model);
    const auto fills = all<draw::Fill>(ops);
    EXPECT_NE(std::find(fills.begin(), fills.end(), draw::Fill{{32, 212, 488, 216}, 0x14D0E3, 2}), fills.end());
    EXPECT_TRUE(has_text(ops, "100%"));
}

TEST(Frame, IndeterminateBarFollowsTimeSinceStartUp) {
    WindowModel model = installing(Phase::Verifying);
    // The elapsed time is three whole 1600 ms cycles plus 800 ms, so the segment must sit where it
    // does at 800 ms: the animation repeats every 1600 ms.
    const auto ops = frame(model, {}, 96, milliseconds(1600 * 3 + 800));
    EXPECT_EQ(fill_at(ops, indeterminate_segment(milliseconds(800))).color, 0x14D0E3u);
    // With no percentage shown, the status text takes the full width, to x 488.
    EXPECT_EQ(text(ops, "Checking signatures…").rect, (Rect{32, 142, 488, 186}));
    EXPECT_FALSE(has_text(ops, "0%"));
}

TEST(Frame, NoElementsWhileTheInstallerRuns) {
    // The pointer hovers the close button's place, yet no glyph, hover fill or Cancel is drawn
    // while Installing.
    const auto ops = frame(installing(Phase::Installing), {E::CloseButton, {}});
    EXPECT_TRUE(all<draw::Line>(ops).empty());
    EXPECT_FALSE(has_text(ops, "Cancel"));
    EXPECT_TRUE(has_text(ops, "Installing version 1.2.3…"));
}

TEST(Frame, FailedScreenOffersCloseBesideRetry) {
    const auto ops = frame(failed());
    EXPECT_EQ(text(ops, "Norveth could not be installed").style, TextStyle::Title);
    EXPECT_EQ(text(ops, "Close").rect, LEFT_BUTTON);
    EXPECT_EQ(text(ops, "Retry").rect, RIGHT_BUTTON);
    EXPECT_TRUE(has_text(ops, "Could not connect to Norveth. Check your internet connection and try again."));
}

TEST(Frame, FocusOutlineOnlyAfterTab) {
    WindowModel model = ready();  // focus is on Install, but not shown
    EXPECT_EQ(all<draw::Outline>(frame(model)).size(), 1u);
    move_focus(model, true);  // back to Cancel
    auto outlines = all<draw::Outline>(frame(model));
    ASSERT_EQ(outlines.size(), 2u);
    // The focus outline sits 2 pixels outside the button on every side, at radius 6: 280..376
    // becomes 278..378. The first outline is still the secondary button's border.
    EXPECT_EQ(outlines[1], (draw::Outline{{278, 284, 378, 324}, 0x576170, 6}));
    move_focus(model, false);
    outlines = all<draw::Outline>(frame(model));
    ASSERT_EQ(outlines.size(), 2u);
    EXPECT_EQ(outlines[1], (draw::Outline{{382, 284, 490, 324}, 0x14D0E3, 6}));
}

TEST(Frame, HairlineIsOneDevicePixel) {
    // At 144 DPI one device pixel is 96/144 of a unit, about 0.6667, so the hairline's height
    // shrinks to stay one device pixel thick.
    const auto ops = frame(ready(), {}, 144);
    const auto fills = all<draw::Fill>(ops);
    const auto hairline = std::find_if(fills.begin(), fills.end(), [](const draw::Fill& f) {
        return f.color == 0x1F232A && f.rect.top == 268 && f.rect.left == 0;
    });
    ASSERT_NE(hairline, fills.end());
    EXPECT_NEAR(hairline->rect.height(), 0.6667f, 0.0001f);
}

// Opens the notices view by activating its link on the ready screen; the returned command is
// dropped.
WindowModel notices_open() {
    WindowModel model = ready();
    (void)activate(model, E::NoticesLink);
    return model;
}

TEST(Frame, NoticesViewShowsItsTextScrolledUnderTheHeading) {
    // The text is 392 units high, scrolled by 100, in a viewport from y 56 to 252 (196 high), so
    // its origin lands at y 56 - 100 = -44.
    NoticesScroll scroll;
    scroll.height = 392;
    scroll.offset = 100;
    const auto ops = frame(notices_open(), {}, 96, milliseconds(0), &scroll);
    EXPECT_EQ(text(ops, "Third-party notices"),
              (draw::Text{"Third-party notices", TextStyle::NoticesTitle, {32, 10, 460, 40}, 0xF0F2F5}));
    EXPECT_EQ(all<draw::NoticesText>(ops), (std::vector<draw::NoticesText>{{{32, -44}, {32, 56, 476, 252}, 0xBEC6D1}}));
    EXPECT_EQ(fill_at(ops, *thumb_rect(scroll)), (draw::Fill{*thumb_rect(scroll), 0x30363F, 2}));
    EXPECT_FALSE(has_text(ops, "Install Norveth")) << "the view covers the screen";
    EXPECT_TRUE(all<draw::Logo>(ops).empty());
    EXPECT_TRUE(has_text(ops, "Back"));

    // While the thumb is dragged it is drawn in the brighter 0x798494.
    scroll.dragging = true;
    EXPECT_EQ(fill_at(frame(notices_open(), {}, 96, milliseconds(0), &scroll), *thumb_rect(scroll)).color, 0x798494u);

    // A text exactly as high as the 196-unit viewport needs no scrolling, so thumb_rect gives no
    // thumb.
    scroll.height = 196;  // fits: no thumb
    const auto fits = frame(notices_open(), {}, 96, milliseconds(0), &scroll);
    EXPECT_EQ(all<draw::Fill>(fits).size(), 4u) << "canvas, footer, hairline and Back's fill: no thumb";
}

TEST(Frame, NoticesViewWithoutItsTextShowsTheScreenBehindItsButtons) {
    // No NoticesScroll is passed. The frame still draws Back and the two strokes of the close
    // glyph, but neither the heading nor the ready screen's Install.
    const auto ops = frame(notices_open());
    EXPECT_TRUE(has_text(ops, "Back"));
    EXPECT_FALSE(has_text(ops, "Install"));
    EXPECT_FALSE(has_text(ops, "Third-party notices"));
    EXPECT_EQ(all<draw::Line>(ops).size(), 2u);
}

}  // namespace

}  // namespace norveth
