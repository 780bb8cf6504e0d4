#include "window/model.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "build_config.h"
#include "screens.h"

namespace norveth {

namespace {

using E = Element;
using namespace screens;
constexpr std::uint64_t MiB = 1 << 20;

std::string screen_name(const WindowModel& model) {
    constexpr const char* names[] = {"Preparing", "Ready", "Installing", "Failed"};
    return names[model.screen.index()];
}

std::string command_name(const WindowCommand& command) {
    constexpr const char* names[] = {"Nothing", "FetchManifest", "StartInstall",
                                     "OpenLink", "Close",         "CloseAfterCancel"};
    return names[command.index()];
}

WindowModel failed_install() {
    WindowModel model = installing();
    (void)handle_event(model, InstallFinished{failed_outcome(SetupError::DownloadFailed)});
    return model;
}

TEST(WindowModel, FreshModelWaitsWithInstallDisabled) {
    WindowModel model;
    EXPECT_EQ(title_text(model), "Install Norveth");
    EXPECT_EQ(status_text(model), "Preparing…");
    EXPECT_EQ(progress_of(model), Progress{});
    EXPECT_TRUE(shows_consent(model));
    EXPECT_FALSE(is_enabled(model, E::PrimaryButton));
    EXPECT_FALSE(model.focus);

    EXPECT_EQ(command_name(activate(model, E::PrimaryButton)), "Nothing");
    EXPECT_EQ(command_name(activate_default(model)), "Nothing");
    for (int i = 0; i < 12; ++i) {
        move_focus(model, i % 3 == 0);
        EXPECT_NE(model.focus, E::PrimaryButton);
    }
    model.focus = E::PrimaryButton;  // however it got there, Enter on a disabled Install does nothing
    EXPECT_EQ(command_name(activate_default(model)), "Nothing");
    EXPECT_EQ(screen_name(model), "Preparing");
}

struct Transition {
    const char* name;
    WindowModel (*given)();
    WindowCommand (*input)(WindowModel&);
    const char* screen;
    const char* command;
    std::optional<Element> focus;
};

WindowModel agreed_and_preparing() {
    WindowModel model = failed_install();
    (void)activate(model, E::PrimaryButton);  // Retry
    return model;
}
WindowCommand manifest_ready(WindowModel& m) { return handle_event(m, ManifestReady{release("1.2.3")}); }
WindowCommand manifest_failed(WindowModel& m) { return handle_event(m, ManifestFailed{SetupError::ConnectFailed}); }
WindowCommand installed(WindowModel& m) { return handle_event(m, InstallFinished{InstallOutcome::Installed}); }
WindowCommand cancelled(WindowModel& m) { return handle_event(m, InstallFinished{InstallOutcome::Cancelled}); }
WindowCommand install_failed(WindowModel& m) {
    return handle_event(m, InstallFinished{failed_outcome(SetupError::PublisherRejected)});
}
WindowCommand close_request(WindowModel& m) { return cancel_or_close(m); }
WindowCommand primary(WindowModel& m) { return activate(m, E::PrimaryButton); }
WindowCommand secondary(WindowModel& m) { return activate(m, E::SecondaryButton); }
WindowCommand close_glyph(WindowModel& m) { return activate(m, E::CloseButton); }
WindowCommand terms(WindowModel& m) { return activate(m, E::TermsLink); }
WindowCommand privacy(WindowModel& m) { return activate(m, E::PrivacyLink); }

const Transition transitions[] = {
    {"preparing, manifest with the agreed version", agreed_and_preparing, manifest_ready, "Installing", "StartInstall", std::nullopt},
    {"preparing, manifest", preparing, manifest_ready, "Ready", "Nothing", E::PrimaryButton},
    {"preparing, manifest failed", preparing, manifest_failed, "Failed", "Nothing", E::PrimaryButton},
    {"preparing, close request", preparing, close_request, "Preparing", "Close", std::nullopt},
    {"preparing, cancel", preparing, secondary, "Preparing", "Close", std::nullopt},
    {"preparing, terms", preparing, terms, "Preparing", "OpenLink", std::nullopt},
    {"ready, install", ready, primary, "Installing", "StartInstall", std::nullopt},
    {"ready, terms", ready, terms, "Ready", "OpenLink", E::PrimaryButton},
    {"ready, privacy", ready, privacy, "Ready", "OpenLink", E::PrimaryButton},
    {"ready, close request", ready, close_request, "Ready", "Close", E::PrimaryButton},
    {"ready, cancel", ready, secondary, "Ready", "Close", E::PrimaryButton},
    {"installing, installed", [] { return installing(); }, installed, "Installing", "Close", std::nullopt},
    {"installing, cancelled", [] { return installing(); }, cancelled, "Installing", "Close", std::nullopt},
    {"installing, failed", [] { return installing(); }, install_failed, "Failed", "Nothing", E::PrimaryButton},
    {"downloading, close request", [] { return installing(); }, close_request, "Installing", "CloseAfterCancel", std::nullopt},
    {"downloading, cancel", [] { return installing(); }, secondary, "Installing", "CloseAfterCancel", std::nullopt},
    {"verifying, close glyph", [] { return installing(Phase::Verifying); }, close_glyph, "Installing", "CloseAfterCancel", std::nullopt},
    {"cancelling, close request", [] { return installing(Phase::Cancelling); }, close_request, "Installing", "CloseAfterCancel", std::nullopt},
    {"installer running, close request", [] { return installing(Phase::Installing); }, close_request, "Installing", "Nothing", std::nullopt},
    {"installer running, cancel", [] { return installing(Phase::Installing); }, secondary, "Installing", "Nothing", std::nullopt},
    {"failed, retry", failed, primary, "Preparing", "FetchManifest", std::nullopt},
    {"failed, close request", failed, close_request, "Failed", "Close", E::PrimaryButton},
    {"failed, close", failed, secondary, "Failed", "Close", E::PrimaryButton},
};

TEST(WindowModel, EveryTransition) {
    for (const auto& t : transitions) {
        SCOPED_TRACE(t.name);
        WindowModel model = t.given();
        const WindowCommand command = t.input(model);
        EXPECT_EQ(screen_name(model), t.screen);
        EXPECT_EQ(command_name(command), t.command);
        EXPECT_EQ(model.focus, t.focus);
    }
}

TEST(WindowModel, InstallHandsTheWorkerTheReleaseAndTheSharedProgress) {
    WindowModel model = ready();
    const WindowCommand command = activate(model, E::PrimaryButton);
    const auto& start = std::get<command::StartInstall>(command);
    const auto& shown = std::get<screen::Installing>(model.screen);
    EXPECT_EQ(model.agreed_version, "1.2.3");
    EXPECT_EQ(start.release, release("1.2.3"));
    EXPECT_EQ(shown.release, start.release);
    ASSERT_TRUE(start.progress);
    EXPECT_EQ(start.progress, shown.progress);
    EXPECT_EQ(start.progress->phase.load(), Phase::Downloading);
    EXPECT_EQ(start.progress->downloaded.load(), 0u);
    EXPECT_EQ(start.progress->total.load(), 0u);
}

TEST(WindowModel, CancelMovesThePhaseButNeverStopsARunningInstaller) {
    for (Phase phase : {Phase::Downloading, Phase::Verifying, Phase::Cancelling}) {
        WindowModel model = installing(phase);
        EXPECT_EQ(command_name(cancel_or_close(model)), "CloseAfterCancel");
        EXPECT_EQ(progress(model).phase.load(), Phase::Cancelling);
    }
    WindowModel model = installing(Phase::Installing);
    EXPECT_EQ(command_name(cancel_or_close(model)), "Nothing");
    EXPECT_EQ(progress(model).phase.load(), Phase::Installing);
}

// A Retry restarts the download by itself only for the byte-equal version the user agreed to.
TEST(WindowModel, RetryReinstallsOnlyTheAgreedVersion) {
    WindowModel model = failed_install();
    ASSERT_EQ(command_name(activate(model, E::PrimaryButton)), "FetchManifest");
    const auto restarted = handle_event(model, ManifestReady{release("1.2.3")});
    ASSERT_EQ(command_name(restarted), "StartInstall");
    EXPECT_EQ(progress(model).phase.load(), Phase::Downloading);
    EXPECT_EQ(std::get<command::StartInstall>(restarted).progress,
              std::get<screen::Installing>(model.screen).progress);

    WindowModel other = failed_install();
    (void)activate(other, E::PrimaryButton);
    EXPECT_EQ(command_name(handle_event(other, ManifestReady{release("1.2.3+1")})), "Nothing");
    EXPECT_EQ(screen_name(other), "Ready");
    EXPECT_EQ(other.agreed_version, "1.2.3");
}

TEST(WindowModel, EachRetryGetsAFreshProgress) {
    WindowModel model = failed_install();
    (void)activate(model, E::PrimaryButton);
    const auto first = std::get<command::StartInstall>(handle_event(model, ManifestReady{release("1.2.3")})).progress;
    (void)handle_event(model, InstallFinished{failed_outcome(SetupError::DownloadFailed)});
    (void)activate(model, E::PrimaryButton);
    const auto second = std::get<command::StartInstall>(handle_event(model, ManifestReady{release("1.2.3")})).progress;
    EXPECT_NE(first, second);
}

TEST(WindowModel, EventsForAnotherScreenAreDropped) {
    struct Case {
        const char* name;
        WindowModel (*given)();
        SetupEvent event;
    };
    const Case cases[] = {
        {"manifest on ready", ready, ManifestReady{release("9.9.9")}},
        {"manifest failure on ready", ready, ManifestFailed{SetupError::ConnectFailed}},
        {"manifest on installing", [] { return installing(); }, ManifestReady{release("1.2.3")}},
        {"manifest failure on installing", [] { return installing(); }, ManifestFailed{SetupError::ConnectFailed}},
        {"manifest on failed", failed, ManifestReady{release("1.2.3")}},
        {"manifest failure on failed", failed, ManifestFailed{SetupError::ConnectFailed}},
        {"install end on preparing", preparing, InstallFinished{InstallOutcome::Installed}},
        {"install end on ready", ready, InstallFinished{InstallOutcome::Cancelled}},
        {"install end on failed", failed, InstallFinished{failed_outcome(SetupError::LaunchFailed)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WindowModel model = c.given();
        const std::string before_screen = screen_name(model);
        const std::string before_status = status_text(model);
        const auto before_focus = model.focus;
        EXPECT_EQ(command_name(handle_event(model, c.event)), "Nothing");
        EXPECT_EQ(screen_name(model), before_screen);
        EXPECT_EQ(status_text(model), before_status);
        EXPECT_EQ(model.focus, before_focus);
    }
}

TEST(WindowModel, EachFailureShowsItsMessage) {
    const std::pair<SetupError, const char*> messages[] = {
        {SetupError::ConnectFailed, "Could not connect to Norveth. Check your internet connection and try again."},
        {SetupError::DownloadFailed, "The download did not finish. Check your internet connection and try again."},
        {SetupError::SignatureRejected, "The download failed its signature check and was deleted."},
        {SetupError::PublisherRejected, "Windows could not confirm the download's publisher, so it was deleted."},
        {SetupError::LaunchFailed, "The installer could not be started."},
        {SetupError::InstallerFailed, "The installer stopped before Norveth was installed."},
    };
    for (const auto& [kind, message] : messages) {
        WindowModel model = installing();
        (void)handle_event(model, InstallFinished{failed_outcome(kind)});
        EXPECT_EQ(status_text(model), message);
        EXPECT_EQ(title_text(model), "Norveth could not be installed");
        EXPECT_EQ(primary_label(model), "Retry");
        EXPECT_EQ(secondary_label(model), "Close");
        EXPECT_FALSE(shows_consent(model));
        EXPECT_EQ(progress_of(model), Progress{});
    }
}

TEST(WindowModel, ScreensShowTheirTitlesLabelsAndConsent) {
    struct Case {
        WindowModel model;
        const char* title;
        const char* status;
        const char* primary;
        const char* secondary;
        bool consent;
    };
    const Case cases[] = {
        {preparing(), "Install Norveth", "Preparing…", "Install", "Cancel", true},
        {ready(), "Install Norveth", "Version 1.2.3", "Install", "Cancel", true},
        {installing(Phase::Verifying), "Installing Norveth", "Checking signatures…", "Install", "Cancel", false},
        {failed(), "Norveth could not be installed",
         "Could not connect to Norveth. Check your internet connection and try again.", "Retry", "Close", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(title_text(c.model), c.title);
        EXPECT_EQ(status_text(c.model), c.status);
        EXPECT_EQ(primary_label(c.model), c.primary);
        EXPECT_EQ(secondary_label(c.model), c.secondary);
        EXPECT_EQ(shows_consent(c.model), c.consent);
    }
}

TEST(WindowModel, VisibleElementsPerScreen) {
    using List = std::vector<Element>;
    const auto notices = [] {
        WindowModel model = ready();
        (void)activate(model, E::NoticesLink);
        return model;
    };
    const std::tuple<const char*, WindowModel, List> cases[] = {
        {"notices", notices(), {E::CloseButton, E::BackButton}},
        {"preparing", preparing(), {E::CloseButton, E::TermsLink, E::PrivacyLink, E::SecondaryButton, E::PrimaryButton}},
        {"ready", ready(), {E::CloseButton, E::TermsLink, E::PrivacyLink, E::NoticesLink, E::SecondaryButton, E::PrimaryButton}},
        {"downloading", installing(), {E::CloseButton, E::SecondaryButton}},
        {"verifying", installing(Phase::Verifying), {E::CloseButton, E::SecondaryButton}},
        {"cancelling", installing(Phase::Cancelling), {E::CloseButton, E::SecondaryButton}},
        {"installer running", installing(Phase::Installing), {}},
        {"failed", failed(), {E::CloseButton, E::SecondaryButton, E::PrimaryButton}},
    };
    for (const auto& [name, model, expected] : cases) {
        SCOPED_TRACE(name);
        const auto visible = visible_elements(model);
        EXPECT_EQ(List(visible.begin(), visible.end()), expected);
        const auto focusable = focusable_elements(model);
        List enabled;
        for (Element e : expected) {
            if (is_enabled(model, e)) enabled.push_back(e);
        }
        EXPECT_EQ(List(focusable.begin(), focusable.end()), enabled);
    }
}

TEST(WindowModel, ElementsThatAreNotShownDoNothing) {
    WindowModel running = installing(Phase::Installing);
    for (Element e : {E::CloseButton, E::SecondaryButton, E::PrimaryButton}) {
        EXPECT_EQ(command_name(activate(running, e)), "Nothing");
    }
    EXPECT_EQ(progress(running).phase.load(), Phase::Installing);

    WindowModel model = failed();
    EXPECT_EQ(command_name(activate(model, E::TermsLink)), "Nothing");
    EXPECT_EQ(command_name(activate(model, E::NoticesLink)), "Nothing");
    EXPECT_FALSE(model.notices_open);
}

TEST(WindowModel, LinksOpenTheBuildsPages) {
    WindowModel model = ready();
    EXPECT_EQ(std::get<command::OpenLink>(activate(model, E::TermsLink)).url, std::string(WEB_ORIGIN) + "/terms");
    EXPECT_EQ(std::get<command::OpenLink>(activate(model, E::PrivacyLink)).url, std::string(WEB_ORIGIN) + "/privacy");
}

TEST(WindowModel, NoticesViewOpensAndClosesWithFocus) {
    WindowModel model = ready();
    EXPECT_EQ(command_name(activate(model, E::NoticesLink)), "Nothing");
    EXPECT_TRUE(model.notices_open);
    EXPECT_EQ(model.focus, E::BackButton);

    model.focus.reset();
    EXPECT_EQ(command_name(activate_default(model)), "Nothing");  // Enter closes the view via Back
    EXPECT_FALSE(model.notices_open);
    EXPECT_EQ(model.focus, E::NoticesLink);
}

TEST(WindowModel, MoveFocusWrapsBothWays) {
    struct Case {
        const char* name;
        WindowModel model;
        std::optional<Element> from;
        bool backwards;
        std::optional<Element> to;
    };
    const Case cases[] = {
        {"failed, forward wraps", failed(), E::PrimaryButton, false, E::CloseButton},
        {"failed, backward", failed(), E::PrimaryButton, true, E::SecondaryButton},
        {"failed, backward wraps", failed(), E::CloseButton, true, E::PrimaryButton},
        {"ready, none forward", ready(), std::nullopt, false, E::CloseButton},
        {"ready, none backward", ready(), std::nullopt, true, E::PrimaryButton},
        {"preparing, none backward skips disabled", preparing(), std::nullopt, true, E::SecondaryButton},
        {"preparing, forward wraps before disabled", preparing(), E::SecondaryButton, false, E::CloseButton},
        {"downloading, focus not shown", installing(), E::NoticesLink, false, E::CloseButton},
        {"downloading, focus not shown, backward", installing(), E::NoticesLink, true, E::SecondaryButton},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.name);
        c.model.focus = c.from;
        c.model.focus_visible = false;
        move_focus(c.model, c.backwards);
        EXPECT_EQ(c.model.focus, c.to);
        EXPECT_TRUE(c.model.focus_visible);
    }

    WindowModel running = installing(Phase::Installing);
    running.focus = E::SecondaryButton;
    move_focus(running, false);
    EXPECT_FALSE(running.focus);
    EXPECT_FALSE(running.focus_visible);
}

TEST(WindowModel, EnterActsOnFocusOrTheScreensDefault) {
    struct Case {
        const char* name;
        WindowModel model;
        std::optional<Element> focus;
        const char* command;
        const char* screen;
    };
    const Case cases[] = {
        {"ready after the manifest: Install has focus", ready(), E::PrimaryButton, "StartInstall", "Installing"},
        {"ready, no focus", ready(), std::nullopt, "StartInstall", "Installing"},
        {"ready, focus on terms", ready(), E::TermsLink, "OpenLink", "Ready"},
        {"ready, focus on cancel", ready(), E::SecondaryButton, "Close", "Ready"},
        {"failed, no focus", failed(), std::nullopt, "FetchManifest", "Preparing"},
        {"failed, focus not shown", failed(), E::NoticesLink, "FetchManifest", "Preparing"},
        {"preparing, no focus", preparing(), std::nullopt, "Nothing", "Preparing"},
        {"preparing, focus on terms", preparing(), E::TermsLink, "OpenLink", "Preparing"},
        {"downloading, no focus", installing(), std::nullopt, "Nothing", "Installing"},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.name);
        c.model.focus = c.focus;
        EXPECT_EQ(command_name(activate_default(c.model)), c.command);
        EXPECT_EQ(screen_name(c.model), c.screen);
    }
}

TEST(WindowModel, ManifestFocusesInstallSoSpaceStartsIt) {
    WindowModel model;
    (void)handle_event(model, ManifestReady{release("1.2.3")});
    ASSERT_EQ(model.focus, E::PrimaryButton);
    EXPECT_FALSE(model.focus_visible);
    EXPECT_EQ(command_name(activate(model, *model.focus)), "StartInstall");

    WindowModel tabbed;
    move_focus(tabbed, false);  // Tab before the manifest arrives keeps its place
    (void)handle_event(tabbed, ManifestReady{release("1.2.3")});
    EXPECT_EQ(tabbed.focus, E::CloseButton);
}

TEST(WindowModel, StatusFollowsTheInstallPhase) {
    struct Case {
        Phase phase;
        std::uint64_t downloaded;
        std::uint64_t total;
        const char* status;
    };
    const Case cases[] = {
        {Phase::Downloading, 0, 0, "Downloading 0.0 MB"},
        {Phase::Downloading, 3 * MiB / 2, 0, "Downloading 1.5 MB"},
        {Phase::Downloading, 0, 3 * MiB, "Downloading 0.0 of 3.0 MB"},
        {Phase::Downloading, MiB, 3 * MiB, "Downloading 1.0 of 3.0 MB"},
        {Phase::Downloading, 5 * MiB, 3 * MiB, "Downloading 3.0 of 3.0 MB"},
        {Phase::Verifying, 3 * MiB, 3 * MiB, "Checking signatures…"},
        {Phase::Installing, 3 * MiB, 3 * MiB, "Installing version 1.2.3…"},
        {Phase::Cancelling, MiB, 3 * MiB, "Cancelling…"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        WindowModel model = installing(c.phase);
        progress(model).downloaded = c.downloaded;
        progress(model).total = c.total;
        EXPECT_EQ(title_text(model), "Installing Norveth");
        EXPECT_EQ(status_text(model), c.status);
    }
}

TEST(WindowModel, ProgressIsDeterminateOnlyWhileDownloadingAKnownSize) {
    constexpr auto max = std::numeric_limits<std::uint64_t>::max();
    using K = Progress::Kind;
    struct Case {
        Phase phase;
        std::uint64_t downloaded;
        std::uint64_t total;
        Progress expected;
    };
    const Case cases[] = {
        {Phase::Downloading, 0, 0, {K::Indeterminate, 0}},
        {Phase::Downloading, 12345, 0, {K::Indeterminate, 0}},
        {Phase::Downloading, 0, 100, {K::Determinate, 0}},
        {Phase::Downloading, 50, 100, {K::Determinate, 500}},
        {Phase::Downloading, 99'999, 100'000, {K::Determinate, 999}},
        {Phase::Downloading, 100, 100, {K::Determinate, 1000}},
        {Phase::Downloading, 200, 100, {K::Determinate, 1000}},
        {Phase::Downloading, max, max, {K::Determinate, 1000}},
        {Phase::Downloading, max / 2, max, {K::Determinate, 499}},
        {Phase::Verifying, 100, 100, {K::Indeterminate, 0}},
        {Phase::Installing, 100, 100, {K::Indeterminate, 0}},
        {Phase::Cancelling, 50, 100, {K::Indeterminate, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(c.phase) << " " << c.downloaded << "/" << c.total);
        WindowModel model = installing(c.phase);
        progress(model).downloaded = c.downloaded;
        progress(model).total = c.total;
        EXPECT_EQ(progress_of(model), c.expected);
    }
}

TEST(WindowModel, MegabytesAreTruncatedToOneDecimal) {
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "0.0"},
        {104'857, "0.0"},
        {104'858, "0.1"},
        {1'048'575, "0.9"},
        {1'048'576, "1.0"},
        {1'572'864, "1.5"},
        {157'286'399, "149.9"},
        {536'870'912, "512.0"},
        {std::numeric_limits<std::uint64_t>::max(), "17592186044415.9"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(format_megabytes(bytes), text) << bytes;
}

TEST(WindowModel, PercentDropsTheFraction) {
    const std::pair<std::uint16_t, const char*> cases[] = {
        {0, "0%"}, {9, "0%"}, {10, "1%"}, {505, "50%"}, {999, "99%"}, {1000, "100%"},
    };
    for (const auto& [permille, text] : cases) EXPECT_EQ(percent_text(permille), text) << permille;
}

}  // namespace

}  // namespace norveth
