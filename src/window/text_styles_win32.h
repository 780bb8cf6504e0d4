// The window's eight DirectWrite text styles and the rectangles of its three links, measured with them.
// Both are made once at start-up and never change: they are in DIPs, whatever the DPI.
#pragma once

#include <windows.h>
#include <dwrite.h>

#include <array>
#include <optional>
#include <string>

#include "window/frame.h"
#include "window/layout.h"
#include "window/win32_handle.h"

namespace norveth {

struct TextStyles {
    std::array<ComPtr<IDWriteTextFormat>, TEXT_STYLE_COUNT> formats;

    [[nodiscard]] IDWriteTextFormat* operator[](TextStyle style) const {
        return formats[static_cast<std::size_t>(style)].get();
    }
};

// The family to use for `wanted`: itself when installed, else "Segoe UI", else, so that text always
// shows, the first family that the system has. None only when the collection cannot be read at all.
[[nodiscard]] std::optional<std::wstring> choose_family(IDWriteFontCollection& fonts, const wchar_t* wanted);

// The eight styles from the system font collection; none when any of them cannot be made.
[[nodiscard]] std::optional<TextStyles> make_text_styles(IDWriteFactory& factory);

// The terms, privacy and notices links' rectangles, from the widths of the consent text's pieces in the
// consent style; none when a piece cannot be measured.
[[nodiscard]] std::optional<LinkRects> measure_links(IDWriteFactory& factory, IDWriteTextFormat& consent);

}  // namespace norveth
