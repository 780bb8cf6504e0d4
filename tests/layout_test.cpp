/*
 * Checks the window geometry functions against fixed screens from screens.h: where each element
 * sits, which element a point hits, where the draggable caption band lies, how pixels convert to
 * DPI-scaled units and to a centred window placement, where the indeterminate progress segment is
 * at a given time, and when a timer tick needs a repaint. Each test builds a WindowModel from a
 * screen factory and passes it, with the shared link rectangles, to the function under test;
 * rectangles read {left, top, right, bottom}.
 */
#include "window/layout.h"

#include <gtest/gtest.h>

#include "screens.h"

namespace norveth {

namespace {

using E = Element;
using namespace screens;
using std::chrono::milliseconds;


// Preparing and failed put the secondary button at 280..376, left of the slot the primary button
// takes on the ready screen (384..488); while installing, the secondary button alone takes that
// slot.
TEST(ElementRect, SecondaryButtonStandsBesidePrimaryOrInItsPlace) {
    EXPECT_EQ(element_rect(E::SecondaryButton, preparing(), links), (Rect{280, 286, 376, 322}));
    EXPECT_EQ(element_rect(E::SecondaryButton, failed(), links), (Rect{280, 286, 376, 322}));
    EXPECT_EQ(element_rect(E::SecondaryButton, installing(), links), (Rect{384, 286, 488, 322}));
    EXPECT_EQ(element_rect(E::PrimaryButton, ready(), links), (Rect{384, 286, 488, 322}));
    EXPECT_EQ(element_rect(E::CloseButton, ready(), links), (Rect{474, 0, 520, 40}));
    EXPECT_EQ(element_rect(E::PrivacyLink, ready(), links), links.privacy);
}

struct HitCase {
    const char* name;
    // The installing cases wrap their call in a capture-less lambda, which converts to this
    // zero-argument function pointer.
    WindowModel (*model)();
    Point point;
    std::optional<Element> hit;
};

// The edge points show that hit rectangles include their left and top edges and exclude the right
// and bottom: (474, 0) hits the close glyph, (520, 20) and (400, 322) miss, and (487.9, 321.9) is
// still inside the install button.
const HitCase hit_cases[] = {
    {"close glyph, top-left corner inside", ready, {474, 0}, E::CloseButton},
    {"close glyph, right edge outside", ready, {520, 20}, std::nullopt},
    {"install, bottom edge outside", ready, {400, 322}, std::nullopt},
    {"install, last pixel inside", ready, {487.9f, 321.9f}, E::PrimaryButton},
    {"disabled install is not hit", preparing, {400, 300}, std::nullopt},
    {"cancel beside disabled install", preparing, {300, 300}, E::SecondaryButton},
    {"terms link", ready, {260, 210}, E::TermsLink},
    {"notices link only when ready", preparing, {40, 300}, std::nullopt},
    {"notices link", ready, {40, 300}, E::NoticesLink},
    {"cancel alone on the right while downloading", [] { return installing(); }, {400, 300}, E::SecondaryButton},
    {"nothing while the installer runs", [] { return installing(Phase::Installing); }, {490, 10}, std::nullopt},
    {"empty canvas", ready, {100, 100}, std::nullopt},
};

TEST(HitTest, FirstVisibleEnabledElementUnderThePoint) {
    for (const auto& c : hit_cases) {
        EXPECT_EQ(hit_test(c.model(), links, c.point), c.hit) << c.name;
    }
}

TEST(HitTest, NoticesViewOffersCloseAndBackOnly) {
    WindowModel model = ready();
    (void)activate(model, E::NoticesLink);
    // The point that hit the primary button on the ready screen now hits the back button, and
    // neither link responds.
    EXPECT_EQ(hit_test(model, links, {400, 300}), E::BackButton);
    EXPECT_EQ(hit_test(model, links, {40, 300}), std::nullopt);
    EXPECT_EQ(hit_test(model, links, {260, 210}), std::nullopt);
}

TEST(Caption, TopBandDragsExceptOverAnElement) {
    // The band is the top 40 units: y = 39.9 drags and y = 40 does not, and the close glyph from x
    // = 474 cuts it off, so (473.9, 39.9) drags while (480, 10) does not.
    EXPECT_TRUE(in_caption(ready(), links, {10, 0}));
    EXPECT_TRUE(in_caption(ready(), links, {473.9f, 39.9f}));
    EXPECT_FALSE(in_caption(ready(), links, {10, 40}));
    EXPECT_FALSE(in_caption(ready(), links, {480, 10}));
    // With the installer running there is no close glyph: the whole band drags.
    EXPECT_TRUE(in_caption(installing(Phase::Installing), links, {480, 10}));
}

TEST(ToDips, DividesByTheScale) {
    // 780 × 96 / 144 = 520 and 510 becomes 340; at 96 DPI values pass through unchanged, sign
    // included.
    EXPECT_EQ(to_dips(780, 510, 144).x, 520);
    EXPECT_EQ(to_dips(780, 510, 144).y, 340);
    EXPECT_EQ(to_dips(-15, 30, 96).x, -15);
}

struct PlacementCase {
    const char* name;
    std::int32_t left, top, right, bottom;
    std::uint32_t dpi;
    WindowPlacement expected;
};

// At 108 DPI the size rounds, 340 × 1.125 = 382.5 giving 383, while offsets truncate: (1000 − 585)
// / 2 = 207.5 gives 207. On the left-hand monitor x = −1920 + (1920 − 520) / 2 = −1220.
const PlacementCase placement_cases[] = {
    {"96 DPI, 1920 x 1040 work area", 0, 0, 1920, 1040, 96, {700, 350, 520, 340}},
    {"144 DPI", 0, 0, 2880, 1560, 144, {1050, 525, 780, 510}},
    {"120 DPI", 0, 0, 1920, 1040, 120, {635, 307, 650, 425}},
    {"a half pixel rounds away from zero", 0, 0, 1000, 1000, 108, {207, 308, 585, 383}},
    {"monitor left of the primary, taskbar on top", -1920, 40, 0, 1080, 96, {-1220, 390, 520, 340}},
    {"work area smaller than the window: truncated toward zero", 0, 0, 301, 201, 96, {-109, -69, 520, 340}},
};

TEST(PlaceWindow, ScaledAndCentredInTheWorkArea) {
    for (const auto& c : placement_cases) {
        const WindowPlacement got = place_window(c.left, c.top, c.right, c.bottom, c.dpi);
        EXPECT_EQ(got.x, c.expected.x) << c.name;
        EXPECT_EQ(got.y, c.expected.y) << c.name;
        EXPECT_EQ(got.width, c.expected.width) << c.name;
        EXPECT_EQ(got.height, c.expected.height) << c.name;
    }
}

TEST(IndeterminateSegment, EntersLeftLeavesRightRepeatsEvery1600Ms) {
    // At 0 ms the segment has zero width at the track's left end, 32; at 800 ms it is centred on
    // 260 and 136.8 wide; at 1599 ms its right end is 488; 7 full 1600 ms periods later the 800 ms
    // position repeats.
    EXPECT_EQ(indeterminate_segment(milliseconds(0)), (Rect{32, 212, 32, 216}));
    const Rect middle = indeterminate_segment(milliseconds(800));
    EXPECT_FLOAT_EQ(middle.left, 191.6f);
    EXPECT_FLOAT_EQ(middle.right, 328.4f);
    const Rect late = indeterminate_segment(milliseconds(1599));
    EXPECT_NEAR(late.left, 487.63f, 0.01f);
    EXPECT_EQ(late.right, 488);
    EXPECT_EQ(indeterminate_segment(milliseconds(1600 * 7 + 800)), middle);
}

TEST(RepaintTick, RepaintsOnlyWhenWhatIsShownChanges) {
    WindowModel model = installing();
    InstallProgress& shared = progress(model);
    // With 1000 MiB in total, one permille is exactly 1 << 20 bytes, the value set below.
    shared.total = std::uint64_t{1000} << 20;
    std::optional<TickKey> last;

    EXPECT_TRUE(tick_repaints(last, model)) << "first tick";
    EXPECT_FALSE(tick_repaints(last, model)) << "nothing changed";
    shared.downloaded = 50'000;  // not yet 0.1 MB, still 0 permille
    EXPECT_FALSE(tick_repaints(last, model));
    shared.downloaded = 110'000;  // 0.1 MB: the status changes, the permille does not
    EXPECT_TRUE(tick_repaints(last, model));
    EXPECT_EQ(last->progress.permille, 0);
    shared.downloaded = 1 << 20;
    EXPECT_TRUE(tick_repaints(last, model));
    EXPECT_FALSE(tick_repaints(last, model));

    shared.phase = Phase::Verifying;  // indeterminate: every tick animates
    EXPECT_TRUE(tick_repaints(last, model));
    EXPECT_TRUE(tick_repaints(last, model));
}

}  // namespace

}  // namespace norveth
