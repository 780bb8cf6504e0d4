// Test rig: a screen reader's view of the setup window from another process, through Active
// Accessibility as readers get it.
//   usage: a11y-client.exe [--wait TEXT] [--press NAME]
// Finds the window, prints one line per child (id, role, name, states, value, default action), then
// with --press invokes the default action of the child named NAME. --wait first waits, up to 60 s,
// until a child's line holds TEXT (say `progress bar` or `text "Version `). Exit codes: 0 done, 1 no window or nothing matched in time,
// 2 the default action failed or no child has that name.
#include <windows.h>
#include <oleacc.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "window/win32_handle.h"
#include "window/win32_text.h"

namespace {

using norveth::ComPtr;
using norveth::narrow;

constexpr auto WAIT_LIMIT = std::chrono::seconds(60);
constexpr auto POLL = std::chrono::milliseconds(100);
constexpr std::size_t VALUE_SHOWN = 60;  // characters of a long value (the notices document) printed

// A text the object handed over, freed here.
class Text {
public:
    Text() = default;
    Text(const Text&) = delete;
    Text& operator=(const Text&) = delete;
    ~Text() { SysFreeString(text_); }
    BSTR* put() { return &text_; }
    [[nodiscard]] std::string utf8() const { return text_ ? narrow({text_, SysStringLen(text_)}) : std::string(); }

private:
    BSTR text_ = nullptr;
};

VARIANT child_id(LONG id) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = id;
    return v;
}

std::string role_name(LONG role) {
    switch (role) {
    case ROLE_SYSTEM_CLIENT:
        return "client";
    case ROLE_SYSTEM_STATICTEXT:
        return "text";
    case ROLE_SYSTEM_PROGRESSBAR:
        return "progress bar";
    case ROLE_SYSTEM_PUSHBUTTON:
        return "button";
    case ROLE_SYSTEM_LINK:
        return "link";
    case ROLE_SYSTEM_DOCUMENT:
        return "document";
    default:
        return "role " + std::to_string(role);
    }
}

std::string state_names(LONG states) {
    static constexpr struct {
        LONG flag;
        const char* name;
    } known[] = {{STATE_SYSTEM_FOCUSABLE, "focusable"},
                 {STATE_SYSTEM_FOCUSED, "focused"},
                 {STATE_SYSTEM_UNAVAILABLE, "unavailable"},
                 {STATE_SYSTEM_READONLY, "read-only"}};
    std::string out;
    for (const auto& k : known) {
        if ((states & k.flag) == 0) continue;
        if (!out.empty()) out += ' ';
        out += k.name;
        states &= ~k.flag;
    }
    if (states != 0) {
        char rest[16];
        std::snprintf(rest, sizeof rest, "%s0x%lx", out.empty() ? "" : " ", static_cast<unsigned long>(states));
        out += rest;
    }
    return out;
}

struct Child {
    LONG id = 0;
    std::string role;
    std::string name;
    std::string states;
    std::string value;
    std::string action;
};

std::optional<LONG> int_property(HRESULT result, const VARIANT& v) {
    if (FAILED(result) || v.vt != VT_I4) return std::nullopt;
    return v.lVal;
}

Child read_child(IAccessible& object, LONG id) {
    Child c;
    c.id = id;
    const VARIANT self = child_id(id);
    VARIANT v;
    VariantInit(&v);
    const auto role = int_property(object.get_accRole(self, &v), v);
    c.role = role ? role_name(*role) : "?";
    VariantInit(&v);
    const auto states = int_property(object.get_accState(self, &v), v);
    c.states = states ? state_names(*states) : "?";
    Text name, value, action;
    if (SUCCEEDED(object.get_accName(self, name.put()))) c.name = name.utf8();
    if (SUCCEEDED(object.get_accValue(self, value.put()))) c.value = value.utf8();
    if (SUCCEEDED(object.get_accDefaultAction(self, action.put()))) c.action = action.utf8();
    return c;
}

struct Tree {
    ComPtr<IAccessible> root;
    Child window;
    std::vector<Child> children;
};

std::optional<Tree> read_tree() {
    const HWND window = FindWindowW(L"NorvethSetup", nullptr);
    if (window == nullptr) return std::nullopt;
    Tree tree;
    if (FAILED(AccessibleObjectFromWindow(window, static_cast<DWORD>(OBJID_CLIENT), __uuidof(IAccessible),
                                          tree.root.put_void()))) {
        return std::nullopt;
    }
    LONG count = 0;
    if (FAILED(tree.root->get_accChildCount(&count))) return std::nullopt;
    tree.window = read_child(*tree.root.get(), CHILDID_SELF);
    for (LONG id = 1; id <= count; ++id) tree.children.push_back(read_child(*tree.root.get(), id));
    // The window may change screens while it is read, as it may under any reader: read it again then.
    LONG after = 0;
    if (FAILED(tree.root->get_accChildCount(&after)) || after != count) return std::nullopt;
    return tree;
}

std::string line_of(const Child& c, const char* indent) {
    std::string value = c.value;
    if (value.size() > VALUE_SHOWN) {
        const std::size_t whole = value.size();
        value.resize(VALUE_SHOWN);
        while (!value.empty() && (static_cast<unsigned char>(value.back()) & 0xC0) == 0x80) value.pop_back();
        for (char& ch : value) {
            if (ch == '\n' || ch == '\r') ch = ' ';
        }
        value += "… (" + std::to_string(whole) + " bytes)";
    }
    std::string line = std::string(indent) + std::to_string(c.id) + " " + c.role + " \"" + c.name + "\" [" + c.states + "]";
    if (!value.empty()) line += " value=\"" + value + "\"";
    if (!c.action.empty()) line += " action=" + c.action;
    return line + "\n";
}

bool shows(const Tree& tree, const std::string& text) {
    for (const Child& c : tree.children) {
        if (line_of(c, "").find(text) != std::string::npos) return true;
    }
    return false;
}

void print(const Child& c, const char* indent) {
    const std::string line = line_of(c, indent);
    std::fwrite(line.data(), 1, line.size(), stdout);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::optional<std::string> wait_for;
    std::optional<std::string> press;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::wstring option = argv[i];
        const std::string value = narrow(argv[i + 1]);
        if (option == L"--wait") {
            wait_for = value;
        } else if (option == L"--press") {
            press = value;
        }
    }
    if (argc % 2 == 0) {
        std::fputs("usage: a11y-client.exe [--wait TEXT] [--press NAME]\n", stderr);
        return 2;
    }
    const norveth::ComInit com;

    const auto deadline = std::chrono::steady_clock::now() + WAIT_LIMIT;
    std::optional<Tree> tree = read_tree();
    while (!tree || (wait_for && !shows(*tree, *wait_for))) {
        if (std::chrono::steady_clock::now() > deadline) {
            std::fputs(tree ? "a11y-client: nothing matched in time\n" : "a11y-client: no window\n", stderr);
            return 1;
        }
        std::this_thread::sleep_for(POLL);
        tree = read_tree();
    }

    print(tree->window, "");
    for (const Child& c : tree->children) print(c, "  ");
    std::fflush(stdout);
    if (!press) return 0;
    for (const Child& c : tree->children) {
        if (c.name != *press) continue;
        const HRESULT result = tree->root->accDoDefaultAction(child_id(c.id));
        std::printf("pressed %s: 0x%08lx\n", press->c_str(), static_cast<unsigned long>(result));
        return SUCCEEDED(result) ? 0 : 2;
    }
    std::fprintf(stderr, "a11y-client: no child named %s\n", press->c_str());
    return 2;
}
