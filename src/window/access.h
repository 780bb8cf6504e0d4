// The setup window as a screen reader sees it: the children of the window's accessible object, what
// each one is called, what it is and does, and which changes a reader is told about. Pure; the Win32
// side (access_win32.h) answers the reader's questions and raises the events from what is decided here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "window/layout.h"
#include "window/model.h"

namespace norveth {

// What a child of the window's accessible object stands for.
enum class Part : std::uint8_t {
    Title,
    Status,
    Progress,  // the bar, only while a download of known size runs
    Notices,   // the notices view's text
    Control,   // one of the visible elements
};

struct AccessChild {
    Part part = Part::Title;
    Element element = Element::CloseButton;  // Control only
    friend bool operator==(const AccessChild&, const AccessChild&) = default;
};

// The children in reading order: the texts, the bar, then the visible elements in Tab order. A child's
// id, as readers use it, is its index here plus one; 0 (CHILDID_SELF) is the window itself.
[[nodiscard]] std::vector<AccessChild> access_children(const WindowModel& model);

enum class AccessRole : std::uint8_t { StaticText, ProgressBar, PushButton, Link, Document };

[[nodiscard]] AccessRole access_role(AccessChild child);
// The name read out: the texts as shown, the status with its percentage, an element's label.
[[nodiscard]] std::string access_name(const WindowModel& model, AccessChild child);
// The bar's percentage; empty for every other child (the document's value is the notices text, which
// the window holds).
[[nodiscard]] std::string access_value(const WindowModel& model, AccessChild child);
// "Press" for buttons, "Jump" for links, empty for the rest.
[[nodiscard]] std::string_view default_action(AccessChild child);
// Where the child is drawn, in DIPs of the canvas.
[[nodiscard]] Rect access_rect(const WindowModel& model, const LinkRects& links, AccessChild child);

struct AccessStates {
    bool focusable = false;
    bool focused = false;
    bool unavailable = false;
    bool read_only = false;
    friend bool operator==(const AccessStates&, const AccessStates&) = default;
};
[[nodiscard]] AccessStates access_states(const WindowModel& model, AccessChild child);

// The child id of the model's focus; none when no visible element has it.
[[nodiscard]] std::optional<std::int32_t> focus_child(const WindowModel& model);

// What a reader was last told about, compared after every handled message.
struct AccessSnapshot {
    std::vector<AccessChild> children;
    std::optional<Element> focus;  // only while visible
    bool focus_visible = false;
    std::string status;                  // the status child's name; empty without one
    std::optional<std::uint16_t> percent;  // the percentage shown; none without the bar
    friend bool operator==(const AccessSnapshot&, const AccessSnapshot&) = default;
};
[[nodiscard]] AccessSnapshot access_snapshot(const WindowModel& model);

struct AccessEvent {
    enum class Kind : std::uint8_t { Focus, NameChange, ValueChange, Show, Reorder };
    Kind kind;
    std::int32_t child;  // 0: the window itself
    friend bool operator==(const AccessEvent&, const AccessEvent&) = default;
};

// The events that tell a reader how `before` became `after`, in the order to raise them: the new set of
// children first, then the status and the bar, the focus last so that it is what the reader ends on.
// Nothing when nothing a reader hears changed.
[[nodiscard]] std::vector<AccessEvent> access_events(const AccessSnapshot& before, const AccessSnapshot& after);

}  // namespace norveth
