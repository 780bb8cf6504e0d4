// The window as a screen reader sees it, and the events that tell a reader what changed.
#include "window/access.h"

#include <gtest/gtest.h>

#include <functional>

#include "screens.h"

namespace norveth {

namespace {

using E = Element;
using Kind = AccessEvent::Kind;
using namespace screens;

// The link rectangles handed to access_rect, which takes link children's positions from here and
// not from the model; the privacy check below expects its rectangle back unchanged.
const LinkRects links{{250, 204, 350, 224}, {160, 224, 250, 244}, {32, 294, 150, 314}};

// The child standing for an interactive element; the text parts and the bar are children given
// only by their part.
AccessChild control(Element element) { return {Part::Control, element}; }

// One line per child as the test client prints it, without the states.
std::vector<std::string> lines(const WindowModel& model) {
    // Indexed by access_role's result as an integer, so these names must keep the order of that
    // enumeration's values from zero.
    static constexpr const char* roles[] = {"text", "progress bar", "button", "link", "document"};
    std::vector<std::string> out;
    for (const AccessChild child : access_children(model)) {
        // Role, quoted name, then " = value" and " [action]" only when those are non-empty, so
        // plain texts show neither.
        std::string line = std::string(roles[static_cast<int>(access_role(child))]) + " \"" +
                           access_name(model, child) + "\"";
        if (const auto value = access_value(model, child); !value.empty()) line += " = " + value;
        if (const auto action = default_action(child); !action.empty()) line += " [" + std::string(action) + "]";
        out.push_back(line);
    }
    return out;
}

// The install screen partway through a download; with a total of 0 it has no bar and no
// percentage, as the second download expectation shows.
WindowModel downloading(std::uint64_t downloaded, std::uint64_t total) {
    WindowModel model = installing();
    progress(model).total = total;
    progress(model).downloaded = downloaded;
    return model;
}

// The ready screen with its notices link activated, which switches to the notices view.
WindowModel notices() {
    WindowModel model = ready();
    (void)activate(model, E::NoticesLink);
    return model;
}

TEST(Access, EachScreenReadsLikeTheScreen) {
    using V = std::vector<std::string>;
    // Each list follows access_children's order, the same order the focus positions and event
    // positions below count in.
    EXPECT_EQ(lines(preparing()), (V{"text \"Install Norveth\"", "text \"Preparing…\"", "button \"Close\" [Press]",
                                     "link \"Terms of Service\" [Jump]", "link \"Privacy Policy\" [Jump]",
                                     "button \"Cancel\" [Press]", "button \"Install\" [Press]"}));
    EXPECT_EQ(lines(ready()), (V{"text \"Install Norveth\"", "text \"Version 1.2.3\"", "button \"Close\" [Press]",
                                 "link \"Terms of Service\" [Jump]", "link \"Privacy Policy\" [Jump]",
                                 "link \"Third-party notices\" [Jump]", "button \"Cancel\" [Press]",
                                 "button \"Install\" [Press]"}));
    // 42.0 of 100.0 MB: the bar only while the size is known, its percentage in the status too.
    EXPECT_EQ(lines(downloading(44040192, 104857600)),
              (V{"text \"Installing Norveth\"", "text \"Downloading 42.0 of 100.0 MB, 42%\"",
                 "progress bar \"Download progress\" = 42%", "button \"Close\" [Press]", "button \"Cancel\" [Press]"}));
    // 1048576 bytes is 1.0 MB, and with the size unknown only the downloaded amount is read out.
    EXPECT_EQ(lines(downloading(1048576, 0)), (V{"text \"Installing Norveth\"", "text \"Downloading 1.0 MB\"",
                                                 "button \"Close\" [Press]", "button \"Cancel\" [Press]"}));
    EXPECT_EQ(lines(installing(Phase::Installing)),
              (V{"text \"Installing Norveth\"", "text \"Installing version 1.2.3…\""}));
    EXPECT_EQ(lines(failed()), (V{"text \"Norveth could not be installed\"",
                                  "text \"Could not connect to Norveth. Check your internet connection and try again.\"",
                                  "button \"Close\" [Press]", "button \"Close\" [Press]", "button \"Retry\" [Press]"}));
    EXPECT_EQ(lines(notices()),
              (V{"document \"Third-party notices\"", "button \"Close\" [Press]", "button \"Back\" [Press]"}));
}

TEST(Access, StatesFollowFocusAndTheDisabledInstall) {
    struct Case {
        const char* name;
        WindowModel model;
        AccessChild child;
        AccessStates states;
    };
    // focusable, focused, unavailable, read-only
    const AccessStates button{true, false, false, false};
    const AccessStates focused{true, true, false, false};
    const AccessStates text{false, false, false, true};
    WindowModel tabbed = ready();
    move_focus(tabbed, false);  // from Install round to the close glyph
    // Only the element holding the focus is focused: Install on the ready screen, the close glyph
    // after one tab, Back in the notices view; Install while preparing is unavailable and not
    // focusable; every text part, the bar included, is read-only.
    Case cases[] = {
        {"install on ready", ready(), control(E::PrimaryButton), focused},
        {"cancel on ready", ready(), control(E::SecondaryButton), button},
        {"after tab", std::move(tabbed), control(E::CloseButton), focused},
        {"install while preparing", preparing(), control(E::PrimaryButton), {false, false, true, false}},
        {"title", ready(), {Part::Title}, text},
        {"status", failed(), {Part::Status}, text},
        {"the bar", downloading(1, 2), {Part::Progress}, text},
        {"notices text", notices(), {Part::Notices}, text},
        {"back in notices", notices(), control(E::BackButton), focused},
    };
    for (const Case& c : cases) EXPECT_EQ(access_states(c.model, c.child), c.states) << c.name;
}

// The focused element's position among access_children, counted from 1, and nothing while
// preparing; the counts in the comments below match the lists in the first test.
TEST(Access, FocusChildIsTheFocusedElementsPosition) {
    EXPECT_EQ(focus_child(preparing()), std::nullopt);
    EXPECT_EQ(focus_child(ready()), 8);   // title, status, close, terms, privacy, notices, cancel, install
    EXPECT_EQ(focus_child(failed()), 5);  // title, status, close, close, retry
    EXPECT_EQ(focus_child(notices()), 3);
}

TEST(Access, RectanglesAreWhereThingsAreDrawn) {
    // 1 of 2 bytes keeps the size known, so the bar and the Cancel button are both on screen.
    const WindowModel model = downloading(1, 2);
    EXPECT_EQ(access_rect(model, links, {Part::Title}), TITLE_RECT);
    EXPECT_EQ(access_rect(model, links, {Part::Status}), STATUS_RECT);
    EXPECT_EQ(access_rect(model, links, {Part::Progress}), TRACK_RECT);
    EXPECT_EQ(access_rect(model, links, control(E::SecondaryButton)), (Rect{384, 286, 488, 322}));
    EXPECT_EQ(access_rect(ready(), links, control(E::PrivacyLink)), links.privacy);
}

// What a reader is told between two states of the window.
TEST(Access, EventsFromOneSnapshotToTheNext) {
    // `before` is a function so that each case builds its own fresh model.
    struct Case {
        const char* name;
        std::function<WindowModel()> before;
        std::function<void(WindowModel&)> change;
        std::vector<AccessEvent> events;
    };
    // Each event names a kind and a child position counted as in focus_child, with 0 for the
    // window itself. A screen that changes its set of children gets Reorder 0 first, then Show for
    // each position that gains a new child, NameChange when the status text changes, and Focus
    // last.
    const std::vector<Case> cases = {
        {"nothing changes", ready, [](WindowModel&) {}, {}},
        {"a mouse press hides the outline",
         [] {
             // The outline starts shown so that hiding it is the change; the focused element stays
             // the same, so nothing is told.
             WindowModel m = ready();
             m.focus_visible = true;
             return m;
         },
         [](WindowModel& m) { m.focus_visible = false; }, {}},
        {"tab moves the focus", ready, [](WindowModel& m) { move_focus(m, false); }, {{Kind::Focus, 3}}},
        {"shift+tab moves it back", ready, [](WindowModel& m) { move_focus(m, true); }, {{Kind::Focus, 7}}},
        {"the outline appears on the same element", ready,
         [](WindowModel& m) { m.focus_visible = true; }, {{Kind::Focus, 8}}},
        {"a click sets the focus", ready, [](WindowModel& m) { m.focus = E::TermsLink; }, {{Kind::Focus, 4}}},
        {"the download goes on within a tenth of a megabyte and a per cent", [] { return downloading(1000, 200000000); },
         [](WindowModel& m) { progress(m).downloaded = 2000; }, {}},
        {"the status changes, the percentage does not", [] { return downloading(0, 200000000); },
         [](WindowModel& m) { progress(m).downloaded = 1048576; }, {{Kind::NameChange, 2}}},
        {"the percentage changes", [] { return downloading(0, 1000); },
         [](WindowModel& m) { progress(m).downloaded = 10; }, {{Kind::NameChange, 2}, {Kind::ValueChange, 3}}},
        {"the size becomes known: the bar appears", [] { return downloading(0, 0); },
         [](WindowModel& m) { progress(m).total = 1000; },
         {{Kind::Reorder, 0}, {Kind::Show, 3}, {Kind::NameChange, 2}, {Kind::ValueChange, 3}}},
        {"verifying: the bar goes", [] { return downloading(500, 1000); },
         [](WindowModel& m) { progress(m).phase = Phase::Verifying; }, {{Kind::Reorder, 0}, {Kind::NameChange, 2}}},
        {"the installer starts: the buttons go", [] { return installing(Phase::Verifying); },
         [](WindowModel& m) { progress(m).phase = Phase::Installing; }, {{Kind::Reorder, 0}, {Kind::NameChange, 2}}},
        {"the manifest arrives", preparing,
         [](WindowModel& m) { (void)handle_event(m, ManifestReady{release("1.2.3")}); },
         {{Kind::Reorder, 0}, {Kind::Show, 6}, {Kind::NameChange, 2}, {Kind::Focus, 8}}},
        {"install: the focus leaves for the window", ready,
         [](WindowModel& m) { (void)activate(m, E::PrimaryButton); },
         {{Kind::Reorder, 0}, {Kind::NameChange, 2}, {Kind::Focus, 0}}},
        {"a failure puts the focus on retry", [] { return installing(); },
         [](WindowModel& m) { (void)handle_event(m, InstallFinished{failed_outcome(SetupError::DownloadFailed)}); },
         {{Kind::Reorder, 0}, {Kind::Show, 5}, {Kind::NameChange, 2}, {Kind::Focus, 5}}},
        {"the notices view opens", ready, [](WindowModel& m) { (void)activate(m, E::NoticesLink); },
         {{Kind::Reorder, 0}, {Kind::Show, 1}, {Kind::Show, 3}, {Kind::Focus, 3}}},
        {"the notices view closes", notices, [](WindowModel& m) { (void)activate(m, E::BackButton); },
         {{Kind::Reorder, 0}, {Kind::Show, 1}, {Kind::Show, 2}, {Kind::Show, 4}, {Kind::Show, 5}, {Kind::Show, 6},
          {Kind::Show, 7}, {Kind::Show, 8}, {Kind::Focus, 6}}},
    };
    // The download cases in figures: 1000 and 2000 of 200000000 bytes are both 0.0 MB and 0%, so
    // nothing is told. 0 to 1048576 of the same total moves the status from 0.0 to 1.0 MB but
    // covers only about 0.5%, which the case expects to leave the percentage as it was, so only
    // the status name changes. 10 of 1000 is 1%, so both the status and the bar's value change.
    for (const Case& c : cases) {
        WindowModel model = c.before();
        // The snapshot is taken before the change is applied, and access_events compares it with
        // one taken after.
        const AccessSnapshot before = access_snapshot(model);
        c.change(model);
        EXPECT_EQ(access_events(before, access_snapshot(model)), c.events) << c.name;
    }
}

}  // namespace

}  // namespace norveth
