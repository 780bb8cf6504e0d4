// Texts are held as UTF-8; Windows calls take UTF-16, converted right before the call.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

namespace norveth {

// UTF-16 of `text`; none when it is not valid UTF-8 or too long for Windows.
[[nodiscard]] inline std::optional<std::wstring> widen(std::string_view text) {
    if (text.empty()) return std::wstring();
    if (text.size() > 0x7fffffff) return std::nullopt;
    const int length = static_cast<int>(text.size());
    const int wide = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, nullptr, 0);
    if (wide <= 0) return std::nullopt;
    std::wstring out(static_cast<std::size_t>(wide), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, out.data(), wide);
    return out;
}

// UTF-8 of `text`; unpaired surrogates become U+FFFD.
[[nodiscard]] inline std::string narrow(std::wstring_view text) {
    if (text.empty() || text.size() > 0x7fffffff) return {};
    const int length = static_cast<int>(text.size());
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return {};
    std::string out(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), length, out.data(), bytes, nullptr, nullptr);
    return out;
}

}  // namespace norveth
