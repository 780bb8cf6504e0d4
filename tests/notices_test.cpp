#include "window/notices.h"

#include <gtest/gtest.h>

namespace norveth {

namespace {

NoticesScroll text_of(float height, float offset = 0) {
    NoticesScroll scroll;
    scroll.height = height;
    scroll.offset = offset;
    return scroll;
}

TEST(NoticesScroll, TextThatFitsHasNoThumbAndDoesNotScroll) {
    for (const float height : {0.0f, 100.0f, 196.0f}) {
        NoticesScroll scroll = text_of(height);
        EXPECT_FALSE(thumb_rect(scroll)) << height;
        EXPECT_FALSE(scroll_by(scroll, 40)) << height;
        EXPECT_EQ(scroll.offset, 0) << height;
    }
}

TEST(NoticesScroll, ThumbIsToTheTrackAsTheViewportToTheText) {
    const auto barely = thumb_rect(text_of(196.1f));
    ASSERT_TRUE(barely);
    EXPECT_NEAR(barely->height(), 195.9f, 0.001f);
    EXPECT_EQ(barely->top, 56);
    EXPECT_EQ(barely->left, 484);
    EXPECT_EQ(barely->right, 488);

    const auto half = thumb_rect(text_of(392, 196));  // scrolled to the end
    ASSERT_TRUE(half);
    EXPECT_FLOAT_EQ(half->height(), 98);
    EXPECT_FLOAT_EQ(half->top, 154);
    EXPECT_FLOAT_EQ(half->bottom, 252);

    const auto long_text = thumb_rect(text_of(100000, 50000));
    ASSERT_TRUE(long_text);
    EXPECT_EQ(long_text->height(), 24) << "never less than 24 DIPs";
}

TEST(NoticesScroll, ScrollingStopsAtBothEndsAndSaysWhenNothingMoved) {
    NoticesScroll scroll = text_of(1000);
    EXPECT_TRUE(scroll_by(scroll, scroll.height));  // End
    EXPECT_EQ(scroll.offset, 804);
    EXPECT_FALSE(scroll_by(scroll, NOTICES_LINE_STEP));  // then Down
    EXPECT_EQ(scroll.offset, 804);
    EXPECT_TRUE(scroll_by(scroll, -scroll.height));  // Home
    EXPECT_EQ(scroll.offset, 0);
    EXPECT_FALSE(scroll_by(scroll, -NOTICES_LINE_STEP));  // then Up
    EXPECT_TRUE(scroll_by(scroll, NOTICES_PAGE_STEP));
    EXPECT_EQ(scroll.offset, 156);
}

TEST(NoticesScroll, WheelNotchScrollsFortyEightDips) {
    EXPECT_EQ(wheel_scroll(120), -48) << "away from the user: towards the top";
    EXPECT_EQ(wheel_scroll(-120), 48);
    EXPECT_EQ(wheel_scroll(30), -12) << "a high-resolution wheel's step";
    EXPECT_EQ(wheel_scroll(-360), 144);
}

TEST(NoticesScroll, ScrollbarZoneIsABandBesideTheText) {
    EXPECT_TRUE(in_scrollbar_zone({478, 56}));
    EXPECT_TRUE(in_scrollbar_zone({493.9f, 251.9f}));
    EXPECT_FALSE(in_scrollbar_zone({477.9f, 100}));
    EXPECT_FALSE(in_scrollbar_zone({494, 100}));
    EXPECT_FALSE(in_scrollbar_zone({486, 55.9f}));
    EXPECT_FALSE(in_scrollbar_zone({486, 252}));
}

TEST(NoticesScroll, PressOnTheThumbDragsBesideItPages) {
    NoticesScroll scroll = text_of(392);  // thumb [56, 154]
    Press press = press_scrollbar(scroll, 200);
    EXPECT_FALSE(press.capture);
    EXPECT_TRUE(press.changed);
    EXPECT_EQ(scroll.offset, 156);  // thumb now at [134, 232]
    press = press_scrollbar(scroll, 100);
    EXPECT_TRUE(press.changed);
    EXPECT_EQ(scroll.offset, 0);
    EXPECT_FALSE(scroll.dragging);

    press = press_scrollbar(scroll, 66);
    EXPECT_TRUE(press.capture);
    EXPECT_FALSE(press.changed);
    EXPECT_TRUE(scroll.dragging);
    EXPECT_EQ(scroll.grab, 10);

    NoticesScroll fits = text_of(100);
    EXPECT_FALSE(press_scrollbar(fits, 100).capture);
    EXPECT_FALSE(fits.dragging);
}

TEST(NoticesScroll, DragFollowsThePointerAndPinsAtBothEnds) {
    NoticesScroll scroll = text_of(392);  // thumb 98 tall: 98 DIPs of travel for 196 of text
    ASSERT_TRUE(press_scrollbar(scroll, 60).capture);  // grab 4
    EXPECT_TRUE(drag_to(scroll, 60 + 49));
    EXPECT_FLOAT_EQ(scroll.offset, 98);
    EXPECT_FALSE(drag_to(scroll, 60 + 49));
    EXPECT_TRUE(drag_to(scroll, -500));
    EXPECT_EQ(scroll.offset, 0);
    EXPECT_TRUE(drag_to(scroll, 5000));
    EXPECT_EQ(scroll.offset, 196);

    NoticesScroll gone = text_of(100, 30);  // the text shrank to fit: back to the top
    gone.dragging = true;
    EXPECT_TRUE(drag_to(gone, 100));
    EXPECT_EQ(gone.offset, 0);
}

}  // namespace

}  // namespace norveth
