// The setup window as a pure state machine: which screen shows, what it says, which elements it offers
// and what activating them asks of the shell. Nothing here touches the window system; every operation
// runs on the UI thread with the model to itself.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "window/records.h"

namespace norveth {

// The interactive things on the window.
enum class Element : std::uint8_t {
    CloseButton,
    TermsLink,
    PrivacyLink,
    NoticesLink,
    SecondaryButton,
    PrimaryButton,
    BackButton,
};

namespace screen {
struct Preparing {};
struct Ready {
    ReleaseInfo release;
};
struct Installing {
    ReleaseInfo release;
    ProgressHandle progress;  // never null
};
struct Failed {
    SetupError kind;
};
}  // namespace screen

using Screen = std::variant<screen::Preparing, screen::Ready, screen::Installing, screen::Failed>;

struct Progress {
    enum class Kind : std::uint8_t { Hidden, Indeterminate, Determinate };
    Kind kind = Kind::Hidden;
    std::uint16_t permille = 0;  // 0 to 1000, Determinate only

    friend bool operator==(const Progress&, const Progress&) = default;
};

struct WindowModel {
    std::optional<std::string> agreed_version;  // the version the user last pressed Install for
    Screen screen;
    bool notices_open = false;
    bool focus_visible = false;
    std::optional<Element> focus;
};

// The elements of the current screen in hit-test, drawing and Tab order.
[[nodiscard]] std::span<const Element> visible_elements(const WindowModel& model);
// The visible elements less the disabled one, in the same order.
[[nodiscard]] std::span<const Element> focusable_elements(const WindowModel& model);
[[nodiscard]] bool is_enabled(const WindowModel& model, Element element);

[[nodiscard]] WindowCommand activate(WindowModel& model, Element element);
// Close, or cancel the install run; refused (Nothing) while the installer runs.
[[nodiscard]] WindowCommand cancel_or_close(WindowModel& model);
[[nodiscard]] WindowCommand handle_event(WindowModel& model, SetupEvent event);
void move_focus(WindowModel& model, bool backwards);
// The Enter key.
[[nodiscard]] WindowCommand activate_default(WindowModel& model);

[[nodiscard]] std::string_view title_text(const WindowModel& model);
[[nodiscard]] std::string status_text(const WindowModel& model);
[[nodiscard]] Progress progress_of(const WindowModel& model);
[[nodiscard]] std::string percent_text(std::uint16_t permille);
// Megabytes of 2^20 bytes with one decimal, truncated: 1,048,575 bytes is "0.9".
[[nodiscard]] std::string format_megabytes(std::uint64_t bytes);
[[nodiscard]] std::string_view primary_label(const WindowModel& model);
[[nodiscard]] std::string_view secondary_label(const WindowModel& model);
[[nodiscard]] bool shows_consent(const WindowModel& model);

}  // namespace norveth
