/*
 * Builds the screen-reader view of the setup window from the window model: an ordered child list,
 * each child's role, name, value, action, rectangle and states, and the events that tell a reader
 * what changed. A child's id is its position in access_children plus one, so every query rebuilds
 * that list from the model, and id_of maps a child back to its current id. access_snapshot records
 * what a reader has heard: the children, the focus, the status name and the percentage.
 * access_events compares two such snapshots and returns the events to raise, in order.
 */
#include "window/access.h"

#include <algorithm>

#include "window/notices.h"

namespace norveth {

namespace {

// Used both as the notices link's label and as the notices document's name, so the link and the
// view it opens read the same.
constexpr std::string_view NOTICES_NAME = "Third-party notices";

// Links get the Link role and the "Jump" action; every other control is treated as a push button.
bool is_link(Element element) {
    return element == Element::TermsLink || element == Element::PrivacyLink || element == Element::NoticesLink;
}

std::string_view label(const WindowModel& model, Element element) {
    switch (element) {
    case Element::CloseButton:
        return "Close";
    case Element::TermsLink:
        return "Terms of Service";
    case Element::PrivacyLink:
        return "Privacy Policy";
    case Element::NoticesLink:
        return NOTICES_NAME;
    case Element::SecondaryButton:
        return secondary_label(model);
    case Element::PrimaryButton:
        return primary_label(model);
    case Element::BackButton:
        return "Back";
    }
    // Reached only for a value outside the enumerators; the empty name then gives a reader no
    // text.
    return {};
}

// None unless the download size is known, which also leaves out the Progress child and the
// percentage in the status name. Integer division truncates: 999 permille shows 99, so 100 appears
// only at 1000.
std::optional<std::uint16_t> shown_percent(const WindowModel& model) {
    const Progress progress = progress_of(model);
    if (progress.kind != Progress::Kind::Determinate) return std::nullopt;
    return static_cast<std::uint16_t>(progress.permille / 10);
}

// Linear search on part and element. The first match's index plus one is the id, so the third
// child is 3; none when the child is absent.
std::optional<std::int32_t> id_of(const std::vector<AccessChild>& children, AccessChild child) {
    const auto found = std::find(children.begin(), children.end(), child);
    if (found == children.end()) return std::nullopt;
    return static_cast<std::int32_t>(found - children.begin()) + 1;
}

bool shows(const std::vector<AccessChild>& children, Part part) {
    return std::any_of(children.begin(), children.end(), [&](AccessChild c) { return c.part == part; });
}

}  // namespace

// The notices view replaces the title, status and bar with one document child. Controls always
// follow. For example, a determinate download with two visible elements gives Title 1, Status 2,
// Progress 3, and the controls 4 and 5.
std::vector<AccessChild> access_children(const WindowModel& model) {
    std::vector<AccessChild> children;
    if (model.notices_open) {
        children.push_back({Part::Notices});
    } else {
        children.push_back({Part::Title});
        children.push_back({Part::Status});
        // The bar's presence tracks shown_percent, so it appears and disappears with a known
        // download size.
        if (shown_percent(model)) children.push_back({Part::Progress});
    }
    for (const Element element : visible_elements(model)) children.push_back({Part::Control, element});
    return children;
}

AccessRole access_role(AccessChild child) {
    switch (child.part) {
    case Part::Title:
    case Part::Status:
        return AccessRole::StaticText;
    case Part::Progress:
        return AccessRole::ProgressBar;
    case Part::Notices:
        return AccessRole::Document;
    case Part::Control:
        return is_link(child.element) ? AccessRole::Link : AccessRole::PushButton;
    }
    return AccessRole::StaticText;
}

std::string access_name(const WindowModel& model, AccessChild child) {
    switch (child.part) {
    case Part::Title:
        return std::string(title_text(model));
    case Part::Status: {
        std::string status = status_text(model);
        // The percentage is part of the name. With a status text S and 425 permille the name is
        // "S, 42%". Each change of percentage therefore also changes the snapshot's status.
        if (const auto percent = shown_percent(model)) status += ", " + std::to_string(*percent) + "%";
        return status;
    }
    case Part::Progress:
        return "Download progress";
    case Part::Notices:
        return std::string(NOTICES_NAME);
    case Part::Control:
        return std::string(label(model, child.element));
    }
    return {};
}

std::string access_value(const WindowModel& model, AccessChild child) {
    // Only the bar has a value. It is the same percentage the status name carries, without the
    // text.
    if (child.part != Part::Progress) return {};
    const auto percent = shown_percent(model);
    return percent ? std::to_string(*percent) + "%" : std::string();
}

std::string_view default_action(AccessChild child) {
    if (child.part != Part::Control) return {};
    return is_link(child.element) ? "Jump" : "Press";
}

Rect access_rect(const WindowModel& model, const LinkRects& links, AccessChild child) {
    switch (child.part) {
    case Part::Title:
        return TITLE_RECT;
    case Part::Status:
        return STATUS_RECT;
    case Part::Progress:
        return TRACK_RECT;
    case Part::Notices:
        return NOTICES_VIEWPORT;
    case Part::Control:
        return element_rect(child.element, model, links);
    }
    return {};
}

AccessStates access_states(const WindowModel& model, AccessChild child) {
    AccessStates states;
    // The texts, the bar and the notices document are never focusable, focused or unavailable;
    // they report read-only only.
    if (child.part != Part::Control) {
        states.read_only = true;
        return states;
    }
    // Focusable means the element appears in focusable_elements. Being unavailable is decided
    // separately, through is_enabled.
    const auto focusable = focusable_elements(model);
    states.focusable = std::find(focusable.begin(), focusable.end(), child.element) != focusable.end();
    states.focused = model.focus == child.element;
    states.unavailable = !is_enabled(model, child.element);
    return states;
}

std::optional<std::int32_t> focus_child(const WindowModel& model) {
    if (!model.focus) return std::nullopt;
    // The search goes through the current child list, so a model focus on an element that is not
    // shown gives none.
    return id_of(access_children(model), {Part::Control, *model.focus});
}

AccessSnapshot access_snapshot(const WindowModel& model) {
    AccessSnapshot snapshot;
    snapshot.children = access_children(model);
    snapshot.focus_visible = model.focus_visible;
    // The focus is kept only when it has a child id. This is what lets access_events look up that
    // id without a check.
    if (focus_child(model)) snapshot.focus = model.focus;
    // Status and percent are recorded only while their children exist, so a hidden status or bar
    // is left empty or none.
    if (shows(snapshot.children, Part::Status)) snapshot.status = access_name(model, {Part::Status});
    if (shows(snapshot.children, Part::Progress)) snapshot.percent = shown_percent(model);
    return snapshot;
}

std::vector<AccessEvent> access_events(const AccessSnapshot& before, const AccessSnapshot& after) {
    using Kind = AccessEvent::Kind;
    std::vector<AccessEvent> events;
    // Any change of membership or order can move ids, so the window itself (child 0) gets Reorder
    // first.
    const bool reordered = before.children != after.children;
    if (reordered) {
        events.push_back({Kind::Reorder, 0});
        for (std::size_t i = 0; i < after.children.size(); ++i) {
            // Show is raised for each child that is new in `after`, under its new id. From [Title,
            // Status, A] to [Title, Status, Progress, A] this gives Reorder 0, then Show 3.
            // Children that vanish get only the reorder.
            if (!id_of(before.children, after.children[i])) {
                events.push_back({Kind::Show, static_cast<std::int32_t>(i) + 1});
            }
        }
    }
    const auto status = id_of(after.children, {Part::Status});
    // A status that has just appeared was already announced by Show, so NameChange needs the
    // status child in both snapshots.
    if (status && id_of(before.children, {Part::Status}) && before.status != after.status) {
        events.push_back({Kind::NameChange, *status});
    }
    const auto progress = id_of(after.children, {Part::Progress});
    // Unlike the status, the bar needs to exist only in `after`. A bar that has just appeared has
    // no earlier percentage, so it gets ValueChange too.
    if (progress && before.percent != after.percent) events.push_back({Kind::ValueChange, *progress});
    // A focus that stays on its element is told again when it becomes visible (Tab) or when the
    // element's id moved with the screen.
    const bool focus_moved = before.focus != after.focus;
    const bool focus_shown = after.focus_visible && !before.focus_visible && after.focus;
    // After a reorder the focused element's id may have changed, so the focus is told again.
    if (focus_moved || focus_shown || (reordered && after.focus)) {
        // A cleared focus is reported on the window itself, child 0.
        events.push_back({Kind::Focus, after.focus ? *id_of(after.children, {Part::Control, *after.focus}) : 0});
    }
    return events;
}

}  // namespace norveth
