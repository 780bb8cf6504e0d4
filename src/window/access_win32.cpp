/*
 * Serves the setup window's Active Accessibility object from the pure description in access.h.
 * answer_get_object creates an AccessibleWindow that holds only the window handle and hands it out
 * through LresultFromObject. Each later call borrows the window state through with_state, rebuilds
 * the child list, and resolves the reader's VARIANT id with target. It then answers from access.h,
 * or with fixed values for the window itself. Queries go through read and about, which give a
 * const state. accSelect and accDoDefaultAction go through change, which edits the state and then
 * calls note_changes so the reader hears the result. win_event maps access.h's event kinds to
 * WinEvent constants.
 */
#include "window/access_win32.h"

#include <oleacc.h>

#include <atomic>
#include <cmath>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

#include "window/setup_window_win32.h"
#include "window/win32_handle.h"
#include "window/win32_text.h"

namespace norveth {

namespace {

// The name reported for CHILDID_SELF, the window object itself.
constexpr std::string_view WINDOW_NAME = "Norveth Setup";

// The fallback return is reached only for a value outside AccessRole's enumerators.
LONG role_code(AccessRole role) {
    switch (role) {
    case AccessRole::StaticText:
        return ROLE_SYSTEM_STATICTEXT;
    case AccessRole::ProgressBar:
        return ROLE_SYSTEM_PROGRESSBAR;
    case AccessRole::PushButton:
        return ROLE_SYSTEM_PUSHBUTTON;
    case AccessRole::Link:
        return ROLE_SYSTEM_LINK;
    case AccessRole::Document:
        return ROLE_SYSTEM_DOCUMENT;
    }
    return ROLE_SYSTEM_STATICTEXT;
}

// Each true flag adds its bit. For example, a focusable and focused enabled button gives
// STATE_SYSTEM_FOCUSABLE | STATE_SYSTEM_FOCUSED.
LONG state_code(AccessStates states) {
    LONG code = 0;
    if (states.focusable) code |= STATE_SYSTEM_FOCUSABLE;
    if (states.focused) code |= STATE_SYSTEM_FOCUSED;
    if (states.unavailable) code |= STATE_SYSTEM_UNAVAILABLE;
    if (states.read_only) code |= STATE_SYSTEM_READONLY;
    return code;
}

// Child ids, role codes and state masks are all returned as VT_I4 variants.
void set_id(VARIANT* out, LONG id) {
    VariantInit(out);
    out->vt = VT_I4;
    out->lVal = id;
}

// A text handed to the caller, who frees it; S_FALSE and no text when there is none.
HRESULT give_text(std::string_view text, BSTR* out) {
    *out = nullptr;
    // An empty text is reported as absent, with S_FALSE and a null BSTR; this covers names, values
    // and actions.
    if (text.empty()) return S_FALSE;
    const auto wide = widen(text);
    // E_FAIL when the UTF-8 text cannot be widened.
    if (!wide) return E_FAIL;
    *out = SysAllocStringLen(wide->data(), static_cast<UINT>(wide->size()));
    // A null from SysAllocStringLen means the allocation failed.
    return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}

// The child a reader's id names, when it names one: `self` for CHILDID_SELF, false for an id that
// names nothing on the window now.
struct Target {
    bool valid = false;
    bool self = false;
    AccessChild child;
};

Target target(const VARIANT& id, const std::vector<AccessChild>& children) {
    // Ids of any variant type other than VT_I4 name nothing.
    if (id.vt != VT_I4) return {};
    if (id.lVal == CHILDID_SELF) return {true, true, {}};
    // With five children only ids 1 to 5 are valid. Zero is CHILDID_SELF and was handled above;
    // negatives and larger ids are invalid.
    if (id.lVal < 1 || static_cast<std::size_t>(id.lVal) > children.size()) return {};
    return {true, false, children[static_cast<std::size_t>(id.lVal) - 1]};
}

// A rectangle of the canvas in screen pixels.
RECT screen_rect(HWND window, std::uint32_t dpi, Rect dips) {
    // ClientToScreen's result is ignored; if it fails, the origin stays at 0,0.
    POINT origin{0, 0};
    (void)ClientToScreen(window, &origin);
    // DIPs scale by dpi over BASE_DPI. At one and a half times BASE_DPI a 100-DIP edge becomes 150
    // pixels. lround rounds halves away from zero.
    const float scale = static_cast<float>(dpi) / static_cast<float>(BASE_DPI);
    const auto px = [&](float v) { return static_cast<LONG>(std::lround(v * scale)); };
    return {origin.x + px(dips.left), origin.y + px(dips.top), origin.x + px(dips.right), origin.y + px(dips.bottom)};
}

// COM interfaces have no virtual destructor; this object deletes itself, as its own type, on the last
// Release.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class AccessibleWindow final : public IAccessible {
public:
    // Starts with one reference, which belongs to whoever created the object.
    explicit AccessibleWindow(HWND window) : window_(window) {}

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        // All three interfaces return the same pointer, since IAccessible derives from IDispatch,
        // which derives from IUnknown.
        if (iid == __uuidof(IUnknown) || iid == __uuidof(IDispatch) || iid == __uuidof(IAccessible)) {
            *out = static_cast<IAccessible*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // The count is atomic, so references taken and dropped on different threads do not race.
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --references_;
        // The destructor is private, so this call is the only way the object is deleted.
        if (left == 0) delete this;
        return left;
    }

    // IDispatch: readers call the IAccessible methods directly.
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
        if (count == nullptr) return E_POINTER;
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        return E_NOTIMPL;
    }

    // IAccessible
    HRESULT STDMETHODCALLTYPE get_accParent(IDispatch** parent) override {
        if (parent == nullptr) return E_POINTER;
        *parent = nullptr;
        // A destroyed window answers as disconnected, the same way borrow does.
        if (!IsWindow(window_)) return CO_E_OBJNOTCONNECTED;
        // The window's own frame object, as the system makes it for every window.
        return AccessibleObjectFromWindow(window_, static_cast<DWORD>(OBJID_WINDOW), __uuidof(IDispatch),
                                          reinterpret_cast<void**>(parent));
    }

    HRESULT STDMETHODCALLTYPE get_accChildCount(LONG* count) override {
        if (count == nullptr) return E_POINTER;
        *count = 0;
        // The count is taken from a child list rebuilt on each call, so it matches the ids that
        // the other methods resolve at that moment.
        return read([&](const WindowState& state) {
            *count = static_cast<LONG>(access_children(state.model).size());
            return S_OK;
        });
    }

    // Every child is a simple element, reached through its id on this object.
    HRESULT STDMETHODCALLTYPE get_accChild(VARIANT id, IDispatch** child) override {
        if (child == nullptr) return E_POINTER;
        *child = nullptr;
        // Children have no objects of their own. S_FALSE tells the reader to use the child id on
        // this object. The window is not its own child, so CHILDID_SELF is refused.
        return about(id, [](const WindowState&, const Target& t) { return t.self ? E_INVALIDARG : S_FALSE; });
    }

    HRESULT STDMETHODCALLTYPE get_accName(VARIANT id, BSTR* name) override {
        if (name == nullptr) return E_POINTER;
        *name = nullptr;
        return about(id, [&](const WindowState& state, const Target& t) {
            return give_text(t.self ? std::string(WINDOW_NAME) : access_name(state.model, t.child), name);
        });
    }

    HRESULT STDMETHODCALLTYPE get_accValue(VARIANT id, BSTR* value) override {
        if (value == nullptr) return E_POINTER;
        *value = nullptr;
        return about(id, [&](const WindowState& state, const Target& t) {
            if (t.self) return S_FALSE;
            // The notices document's value is the whole notices text from the window state;
            // access_value leaves it empty.
            if (t.child.part == Part::Notices) return give_text(state.notices_text, value);
            return give_text(access_value(state.model, t.child), value);
        });
    }

    // Description, help and shortcut are all answered by `none`, which clears the output and
    // returns DISP_E_MEMBERNOTFOUND.
    HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT, BSTR* text) override { return none(text); }
    HRESULT STDMETHODCALLTYPE get_accHelp(VARIANT, BSTR* text) override { return none(text); }
    HRESULT STDMETHODCALLTYPE get_accKeyboardShortcut(VARIANT, BSTR* text) override { return none(text); }
    HRESULT STDMETHODCALLTYPE get_accHelpTopic(BSTR* file, VARIANT, LONG* topic) override {
        // -1 means no help topic.
        if (topic != nullptr) *topic = -1;
        return none(file);
    }

    HRESULT STDMETHODCALLTYPE get_accRole(VARIANT id, VARIANT* role) override {
        if (role == nullptr) return E_POINTER;
        VariantInit(role);
        return about(id, [&](const WindowState&, const Target& t) {
            // The window itself reports the client role.
            set_id(role, t.self ? ROLE_SYSTEM_CLIENT : role_code(access_role(t.child)));
            return S_OK;
        });
    }

    HRESULT STDMETHODCALLTYPE get_accState(VARIANT id, VARIANT* states) override {
        if (states == nullptr) return E_POINTER;
        VariantInit(states);
        return about(id, [&](const WindowState& state, const Target& t) {
            if (t.self) {
                // The window is always focusable. It is focused only while GetFocus returns it.
                set_id(states, STATE_SYSTEM_FOCUSABLE | (GetFocus() == window_ ? STATE_SYSTEM_FOCUSED : 0));
            } else {
                set_id(states, state_code(access_states(state.model, t.child)));
            }
            return S_OK;
        });
    }

    // The model's focus while a visible element has it, else the window itself while it has the
    // keyboard.
    HRESULT STDMETHODCALLTYPE get_accFocus(VARIANT* focus) override {
        if (focus == nullptr) return E_POINTER;
        VariantInit(focus);
        return read([&](const WindowState& state) {
            // A visible element's focus comes first, then the window's keyboard focus. S_FALSE
            // means the focus is elsewhere.
            if (const auto child = focus_child(state.model)) {
                set_id(focus, *child);
            } else if (GetFocus() == window_) {
                set_id(focus, CHILDID_SELF);
            } else {
                return S_FALSE;
            }
            return S_OK;
        });
    }

    HRESULT STDMETHODCALLTYPE get_accSelection(VARIANT* selection) override {
        if (selection == nullptr) return E_POINTER;
        VariantInit(selection);
        // No child can be selected, so there is no selection to report.
        return DISP_E_MEMBERNOTFOUND;
    }

    HRESULT STDMETHODCALLTYPE get_accDefaultAction(VARIANT id, BSTR* action) override {
        if (action == nullptr) return E_POINTER;
        *action = nullptr;
        return about(id, [&](const WindowState&, const Target& t) {
            return t.self ? S_FALSE : give_text(default_action(t.child), action);
        });
    }

    // A reader moving its focus: the model's focus follows, as after a click, without activating.
    HRESULT STDMETHODCALLTYPE accSelect(LONG flags, VARIANT id) override {
        // Calls without SELFLAG_TAKEFOCUS are refused. Other flags sent along with it are ignored.
        if ((flags & SELFLAG_TAKEFOCUS) == 0) return DISP_E_MEMBERNOTFOUND;
        return change(id, [](WindowState& state, const Target& t, WindowOps& ops) {
            // Only focusable controls can take the focus; the texts, the bar, the document and the
            // window are refused.
            if (t.self || !access_states(state.model, t.child).focusable) return E_INVALIDARG;
            state.model.focus = t.child.element;
            // Dispatch runs with command::Nothing after the focus is set directly. Change's
            // note_changes then tells the reader about the new focus.
            dispatch(state, command::Nothing{}, ops);
            return S_OK;
        });
    }

    HRESULT STDMETHODCALLTYPE accLocation(LONG* left, LONG* top, LONG* width, LONG* height, VARIANT id) override {
        if (left == nullptr || top == nullptr || width == nullptr || height == nullptr) return E_POINTER;
        *left = *top = *width = *height = 0;
        return about(id, [&](const WindowState& state, const Target& t) {
            // The window itself covers the whole canvas, from 0,0 to CANVAS_WIDTH by CANVAS_HEIGHT
            // in DIPs.
            const Rect dips = t.self ? Rect{0, 0, CANVAS_WIDTH, CANVAS_HEIGHT}
                                     : access_rect(state.model, state.links, t.child);
            const RECT r = screen_rect(window_, state.dpi, dips);
            *left = r.left;
            *top = r.top;
            *width = r.right - r.left;
            *height = r.bottom - r.top;
            return S_OK;
        });
    }

    // Children in order; the window's own siblings are its frame object's business.
    HRESULT STDMETHODCALLTYPE accNavigate(LONG direction, VARIANT start, VARIANT* end) override {
        if (end == nullptr) return E_POINTER;
        VariantInit(end);
        return about(start, [&](const WindowState& state, const Target& t) {
            const auto count = static_cast<LONG>(access_children(state.model).size());
            // `about` has already checked that start is VT_I4 and in range, so lVal is a valid id
            // or CHILDID_SELF.
            const LONG from = start.lVal;
            LONG to = 0;
            if (t.self && direction == NAVDIR_FIRSTCHILD) to = 1;
            if (t.self && direction == NAVDIR_LASTCHILD) to = count;
            if (!t.self && (direction == NAVDIR_NEXT || direction == NAVDIR_DOWN)) to = from + 1;
            if (!t.self && (direction == NAVDIR_PREVIOUS || direction == NAVDIR_UP)) to = from - 1;
            // Out-of-range and unhandled moves end here. With 5 children, NEXT from 5 gives 6, and
            // FIRSTCHILD with no children gives 1; both return S_FALSE. So do LEFT, RIGHT, and
            // child moves from a child, which leave `to` at 0.
            if (to < 1 || to > count) return S_FALSE;
            set_id(end, to);
            return S_OK;
        });
    }

    HRESULT STDMETHODCALLTYPE accHitTest(LONG x, LONG y, VARIANT* hit) override {
        if (hit == nullptr) return E_POINTER;
        VariantInit(hit);
        return read([&](const WindowState& state) {
            POINT p{x, y};
            RECT client{};
            // A failed coordinate conversion is reported as E_FAIL.
            if (!ScreenToClient(window_, &p) || !GetClientRect(window_, &client)) return E_FAIL;
            // A point outside the client area is not this object's, so S_FALSE.
            if (!PtInRect(&client, p)) return S_FALSE;
            const Point dips = to_dips(p.x, p.y, state.dpi);
            const auto children = access_children(state.model);
            LONG id = CHILDID_SELF;
            // The first child in reading order whose rectangle holds the point wins; when none
            // does, the window itself is hit.
            for (std::size_t i = 0; i < children.size() && id == CHILDID_SELF; ++i) {
                if (access_rect(state.model, state.links, children[i]).contains(dips)) id = static_cast<LONG>(i) + 1;
            }
            set_id(hit, id);
            return S_OK;
        });
    }

    // Exactly what a click on the element does.
    HRESULT STDMETHODCALLTYPE accDoDefaultAction(VARIANT id) override {
        return change(id, [](WindowState& state, const Target& t, WindowOps& ops) {
            // Only enabled controls act, in line with the "Press" and "Jump" actions that only
            // controls report.
            if (t.self || t.child.part != Part::Control || !is_enabled(state.model, t.child.element)) {
                return DISP_E_MEMBERNOTFOUND;
            }
            // Activates the element, which change then follows with note_changes.
            activate_element(state, t.child.element, ops);
            return S_OK;
        });
    }

    HRESULT STDMETHODCALLTYPE put_accName(VARIANT, BSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_accValue(VARIANT, BSTR) override { return E_NOTIMPL; }

private:
    // Private, so the object can only be deleted through Release.
    ~AccessibleWindow() = default;

    static HRESULT none(BSTR* text) {
        if (text == nullptr) return E_POINTER;
        *text = nullptr;
        return DISP_E_MEMBERNOTFOUND;
    }

    // Runs `body` with this window's state borrowed. Calls come on the UI thread (COM brings a reader's
    // calls there); the state may be borrowed by a message further up the stack, or gone with the window
    // while the reader still holds this object.
    template <class Body>
    HRESULT borrow(Body&& body) {
        // The window must still exist, and the call must be on the window's own thread, before the
        // state is touched.
        if (!IsWindow(window_)) return CO_E_OBJNOTCONNECTED;
        if (GetWindowThreadProcessId(window_, nullptr) != GetCurrentThreadId()) return RPC_E_WRONG_THREAD;
        HRESULT result = CO_E_OBJNOTCONNECTED;
        // with_state reports whether it ran the body. When it did not, because the state is
        // borrowed further up or already taken, the call fails with E_FAIL.
        const bool reached = with_state([&](WindowState& state, WindowOps& ops) {
            // A state in the slot that belongs to another window leaves the result at
            // CO_E_OBJNOTCONNECTED.
            if (state.window == window_) result = body(state, ops);
        });
        return reached ? result : E_FAIL;
    }

    template <class Body>
    HRESULT read(Body&& body) {
        // Queries get a const state and no ops, so they cannot change the model.
        return borrow([&](WindowState& state, WindowOps&) { return body(std::as_const(state)); });
    }

    // About the child `id` names; E_INVALIDARG when it names none.
    template <class Body>
    HRESULT about(const VARIANT& id, Body&& body) {
        return read([&](const WindowState& state) {
            // The list is rebuilt on each call, so ids follow what is on screen now.
            const Target t = target(id, access_children(state.model));
            return t.valid ? body(state, t) : E_INVALIDARG;
        });
    }

    // A change of the window through the child `id` names; the reader then hears what changed, as after
    // any handled message.
    template <class Body>
    HRESULT change(const VARIANT& id, Body&& body) {
        return borrow([&](WindowState& state, WindowOps& ops) {
            const Target t = target(id, access_children(state.model));
            if (!t.valid) return E_INVALIDARG;
            const HRESULT result = body(state, t, ops);
            // note_changes runs whatever the body returned, including when it refused.
            note_changes(state, ops);
            return result;
        });
    }

    // Only the handle is held; all other data is reached through the state slot on each call.
    HWND window_;
    std::atomic<ULONG> references_{1};
};
#pragma GCC diagnostic pop

}  // namespace

std::optional<LRESULT> answer_get_object(HWND window, WPARAM wparam, LPARAM lparam) {
    // The object id is a 32-bit value that may or may not arrive sign-extended.
    if (static_cast<LONG>(static_cast<DWORD>(lparam)) != OBJID_CLIENT) return std::nullopt;
    // If the allocation fails, none is returned, so the default handling answers instead.
    const ComPtr<IAccessible> object = ComPtr<IAccessible>::adopt(new (std::nothrow) AccessibleWindow(window));
    if (!object) return std::nullopt;
    // The local ComPtr's reference ends with this function. After that, the object lives on only
    // through what LresultFromObject holds.
    const LRESULT result = LresultFromObject(__uuidof(IAccessible), wparam, object.get());
    // On failure, none is returned so the default handling answers.
    if (FAILED(static_cast<HRESULT>(result))) return std::nullopt;
    return result;
}

DWORD win_event(AccessEvent::Kind kind) {
    switch (kind) {
    case AccessEvent::Kind::Focus:
        return EVENT_OBJECT_FOCUS;
    case AccessEvent::Kind::NameChange:
        return EVENT_OBJECT_NAMECHANGE;
    case AccessEvent::Kind::ValueChange:
        return EVENT_OBJECT_VALUECHANGE;
    case AccessEvent::Kind::Show:
        return EVENT_OBJECT_SHOW;
    case AccessEvent::Kind::Reorder:
        return EVENT_OBJECT_REORDER;
    }
    // Reached only for a value outside Kind's enumerators.
    return EVENT_OBJECT_REORDER;
}

}  // namespace norveth
