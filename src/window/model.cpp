/*
 * Runs the setup window's state machine on a WindowModel. visible_elements picks a fixed element
 * list for each screen, and activate, activate_default, cancel_or_close and handle_event change
 * the screen and focus, then return the WindowCommand the shell must carry out. Manifest events
 * move Preparing to Ready or Failed. Install moves Ready to Installing. InstallFinished moves
 * Installing to Failed or returns Close. Retry moves Failed back to Preparing and asks for the
 * manifest again. The InstallProgress handed out with StartInstall is shared, so its fields are
 * read with atomic loads, once each, and clamped before use.
 */
#include "window/model.h"

#include <algorithm>
#include <array>

#include "build_config.h"

namespace norveth {

namespace {

using E = Element;

// The notices view covers every screen and offers only Close and Back.
constexpr std::array notices_elements{E::CloseButton, E::BackButton};
// Install is drawn but disabled while preparing; being last, the focusable list is the rest.
constexpr std::array preparing_elements{E::CloseButton, E::TermsLink, E::PrivacyLink,
                                        E::SecondaryButton, E::PrimaryButton};
// NoticesLink appears only here, so the notices view can be opened from Ready alone; the order of
// each list is the Tab order.
constexpr std::array ready_elements{E::CloseButton,    E::TermsLink,       E::PrivacyLink,
                                    E::NoticesLink,    E::SecondaryButton, E::PrimaryButton};
// On this screen both buttons go to cancel_or_close, so both cancel the run.
constexpr std::array installing_elements{E::CloseButton, E::SecondaryButton};
// The secondary button is labelled Close here and the primary one Retry.
constexpr std::array failed_elements{E::CloseButton, E::SecondaryButton, E::PrimaryButton};

template <class S>
bool is(const WindowModel& model) {
    return std::holds_alternative<S>(model.screen);
}

// The installer has been or is being started: nothing on the window acts any more.
bool installer_running(const WindowModel& model) {
    // Once the phase reaches Installing, visible_elements returns an empty list, and activate
    // refuses every element.
    const auto* installing = std::get_if<screen::Installing>(&model.screen);
    return installing != nullptr && installing->progress->phase.load() == InstallPhase::Installing;
}

bool contains(std::span<const Element> list, Element element) {
    return std::find(list.begin(), list.end(), element) != list.end();
}

WindowCommand start_install(WindowModel& model, ReleaseInfo release) {
    // One progress record is shared by the screen and the command, so updates made through the
    // command show in status_text and progress_of.
    auto progress = std::make_shared<InstallProgress>();
    model.screen = screen::Installing{release, progress};
    // Installing has no default element, so no stale focus is carried over from Ready.
    model.focus.reset();
    return command::StartInstall{std::move(release), std::move(progress)};
}

WindowCommand fail_with(WindowModel& model, SetupError kind) {
    model.screen = screen::Failed{kind};
    // Focus on Retry, so Enter retries at once.
    model.focus = Element::PrimaryButton;
    return command::Nothing{};
}

WindowCommand activate_primary(WindowModel& model) {
    if (auto* ready = std::get_if<screen::Ready>(&model.screen)) {
        // Recorded before leaving Ready. If Retry later fetches a manifest with the same version,
        // handle_event installs it without asking again. For example, Install pressed for "2.1"
        // fails, Retry fetches "2.1" and the install starts; a "2.2" manifest shows Ready instead.
        model.agreed_version = ready->release.version;
        // Copied first, because start_install replaces model.screen and destroys the Ready that
        // `ready` points into.
        ReleaseInfo release = ready->release;
        return start_install(model, std::move(release));
    }
    if (is<screen::Failed>(model)) {
        model.screen = screen::Preparing{};
        model.focus.reset();
        return command::FetchManifest{};
    }
    return command::Nothing{};
}

// Products of byte counts that may not fit in 64 bits before the division.
__extension__ using Wide = unsigned __int128;

}  // namespace

// The notices view is checked first, so it overrides whatever screen lies beneath it.
std::span<const Element> visible_elements(const WindowModel& model) {
    if (model.notices_open) return notices_elements;
    if (is<screen::Preparing>(model)) return preparing_elements;
    if (is<screen::Ready>(model)) return ready_elements;
    if (is<screen::Failed>(model)) return failed_elements;
    if (installer_running(model)) return {};
    return installing_elements;
}

std::span<const Element> focusable_elements(const WindowModel& model) {
    const auto visible = visible_elements(model);
    // The last element of preparing_elements is PrimaryButton, the one disabled element, so
    // dropping it leaves the Tab order intact.
    if (!model.notices_open && is<screen::Preparing>(model)) return visible.first(visible.size() - 1);
    return visible;
}

bool is_enabled(const WindowModel& model, Element element) {
    // PrimaryButton while Preparing is the only element ever disabled.
    return !(element == Element::PrimaryButton && is<screen::Preparing>(model));
}

WindowCommand activate(WindowModel& model, Element element) {
    // Refuses an element that is not on the current screen, such as a focus or click left over
    // from an earlier one.
    if (!contains(visible_elements(model), element) || !is_enabled(model, element)) {
        return command::Nothing{};
    }
    switch (element) {
    case Element::CloseButton:
    case Element::SecondaryButton:
        return cancel_or_close(model);
    case Element::TermsLink:
        return command::OpenLink{TERMS_URL};
    case Element::PrivacyLink:
        return command::OpenLink{PRIVACY_URL};
    case Element::NoticesLink:
        model.notices_open = true;
        // Back later returns focus to NoticesLink, so Tab resumes where the user left off.
        model.focus = Element::BackButton;
        return command::Nothing{};
    case Element::BackButton:
        model.notices_open = false;
        model.focus = Element::NoticesLink;
        return command::Nothing{};
    case Element::PrimaryButton:
        return activate_primary(model);
    }
    return command::Nothing{};
}

WindowCommand cancel_or_close(WindowModel& model) {
    auto* installing = std::get_if<screen::Installing>(&model.screen);
    if (installing == nullptr) return command::Close{};
    // When the cancel request is refused, the window stays open; on success the shell closes only
    // once the cancel has gone through.
    if (installing->progress->request_cancel()) return command::CloseAfterCancel{};
    return command::Nothing{};
}

WindowCommand handle_event(WindowModel& model, SetupEvent event) {
    if (auto* ready = std::get_if<ManifestReady>(&event)) {
        // A manifest result is wanted only while Preparing; any other screen drops it.
        if (!is<screen::Preparing>(model)) return command::Nothing{};
        if (model.agreed_version == ready->release.version) {
            return start_install(model, std::move(ready->release));
        }
        model.screen = screen::Ready{std::move(ready->release)};
        // Keeps a focus the user moved with Tab during Preparing.
        if (!model.focus) model.focus = Element::PrimaryButton;
        return command::Nothing{};
    }
    if (const auto* failed = std::get_if<ManifestFailed>(&event)) {
        if (!is<screen::Preparing>(model)) return command::Nothing{};
        return fail_with(model, failed->kind);
    }
    const auto outcome = std::get<InstallFinished>(event).outcome;
    // A late InstallFinished after the screen has changed is ignored.
    if (!is<screen::Installing>(model)) return command::Nothing{};
    if (is_failure(outcome)) return fail_with(model, failure_of(outcome));
    // A successful install simply closes the window.
    return command::Close{};
}

void move_focus(WindowModel& model, bool backwards) {
    const auto list = focusable_elements(model);
    if (list.empty()) {
        model.focus.reset();
        return;
    }
    const std::size_t n = list.size();
    // With no focus, or a focus absent from the list, Tab starts at the first element and
    // Shift+Tab at the last.
    const auto found = model.focus ? std::find(list.begin(), list.end(), *model.focus) : list.end();
    std::size_t next = backwards ? n - 1 : 0;
    if (found != list.end()) {
        const auto i = static_cast<std::size_t>(found - list.begin());
        // Wraps around: with n = 5, forward from index 4 gives (4 + 1) % 5 = 0, and backward from
        // index 0 gives (0 + 5 - 1) % 5 = 4.
        next = backwards ? (i + n - 1) % n : (i + 1) % n;
    }
    model.focus = list[next];
    // Keyboard navigation makes the focus ring show.
    model.focus_visible = true;
}

WindowCommand activate_default(WindowModel& model) {
    // A focused but disabled Install reaches activate and does nothing, rather than falling
    // through to the defaults below.
    if (model.focus && contains(visible_elements(model), *model.focus)) {
        return activate(model, *model.focus);  // a disabled Install does nothing there
    }
    if (model.notices_open) return activate(model, Element::BackButton);
    if (is<screen::Ready>(model) || is<screen::Failed>(model)) {
        return activate(model, Element::PrimaryButton);
    }
    return command::Nothing{};
}

std::string_view title_text(const WindowModel& model) {
    if (is<screen::Installing>(model)) return "Installing Norveth";
    if (is<screen::Failed>(model)) return "Norveth could not be installed";
    return "Install Norveth";
}

std::string status_text(const WindowModel& model) {
    if (const auto* ready = std::get_if<screen::Ready>(&model.screen)) {
        return "Version " + ready->release.version;
    }
    if (const auto* failed = std::get_if<screen::Failed>(&model.screen)) {
        return std::string(error_message(failed->kind));
    }
    const auto* installing = std::get_if<screen::Installing>(&model.screen);
    // The only screen left is Preparing.
    if (installing == nullptr) return "Preparing…";

    const InstallProgress& progress = *installing->progress;
    switch (progress.phase.load()) {
    case InstallPhase::Downloading: {
        const std::uint64_t total = progress.total.load();
        const std::uint64_t downloaded = progress.downloaded.load();
        // A total of 0 means the size is unknown, so only the amount so far is shown.
        if (total == 0) return "Downloading " + format_megabytes(downloaded) + " MB";
        // Clamped so that a downloaded count read ahead of total never shows more than the whole.
        return "Downloading " + format_megabytes(std::min(downloaded, total)) + " of " +
               format_megabytes(total) + " MB";
    }
    case InstallPhase::Verifying:
        return "Checking signatures…";
    case InstallPhase::Installing:
        return "Installing version " + installing->release.version + "…";
    case InstallPhase::Cancelling:
        return "Cancelling…";
    }
    // Reached only for a phase outside the cases above.
    return {};
}

Progress progress_of(const WindowModel& model) {
    const auto* installing = std::get_if<screen::Installing>(&model.screen);
    if (installing == nullptr) return {};
    const InstallProgress& progress = *installing->progress;
    const std::uint64_t total = progress.total.load();
    // Every phase but Downloading, and a download of unknown size, get a moving bar without a
    // value.
    if (progress.phase.load() != InstallPhase::Downloading || total == 0) {
        return {Progress::Kind::Indeterminate, 0};
    }
    const std::uint64_t downloaded = std::min(progress.downloaded.load(), total);
    // For example, 5,242,880 of 10,485,760 bytes gives 500. The 128-bit product cannot overflow,
    // and the clamp to total keeps the result at 1000 or less, so it fits in 16 bits.
    const auto permille = static_cast<std::uint16_t>(Wide{downloaded} * 1000 / total);
    return {Progress::Kind::Determinate, permille};
}

std::string percent_text(std::uint16_t permille) {
    // Truncates: 999 per mille shows as "99%".
    return std::to_string(permille / 10) + "%";
}

std::string format_megabytes(std::uint64_t bytes) {
    const std::uint64_t whole = bytes >> 20;
    // For example, 1,572,864 bytes: whole is 1, and 1,572,864 × 10 >> 20 is 15, whose last digit 5
    // gives "1.5".
    const auto tenth = static_cast<unsigned>((Wide{bytes} * 10 >> 20) % 10);
    return std::to_string(whole) + "." + static_cast<char>('0' + tenth);
}

std::string_view primary_label(const WindowModel& model) {
    return is<screen::Failed>(model) ? "Retry" : "Install";
}

std::string_view secondary_label(const WindowModel& model) {
    return is<screen::Failed>(model) ? "Close" : "Cancel";
}

bool shows_consent(const WindowModel& model) {
    return is<screen::Preparing>(model) || is<screen::Ready>(model);
}

}  // namespace norveth
