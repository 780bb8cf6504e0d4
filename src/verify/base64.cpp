#include "verify/base64.h"

#include <cstdint>

#include "verify/unicode.h"

namespace norveth {

// Written here rather than taken from libsodium: sodium_base642bin of libsodium 1.0.18 reads every byte
// from 0x80 to 0xFF as "/" where char is signed, and this decoder must accept one form only.

namespace {

// The value of a character of the standard alphabet; -1 for anything else, "=" included.
int digit_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

std::optional<std::string> decode_base64(std::string_view base64) {
    if (base64.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    if (base64.ends_with("==")) {
        padding = 2;
    } else if (base64.ends_with('=')) {
        padding = 1;
    }
    const std::string_view digits = base64.substr(0, base64.size() - padding);

    std::string bytes;
    bytes.reserve(digits.size() / 4 * 3 + 2);
    std::uint32_t pending = 0;  // the bits not yet in a byte, `pending_bits` of them
    int pending_bits = 0;
    for (const char c : digits) {
        const int value = digit_value(c);
        if (value < 0) return std::nullopt;
        pending = (pending << 6) | static_cast<std::uint32_t>(value);
        pending_bits += 6;
        if (pending_bits >= 8) {
            pending_bits -= 8;
            bytes += static_cast<char>(pending >> pending_bits);
            pending &= (1u << pending_bits) - 1;
        }
    }
    // The padding leaves 4 or 2 bits of the last character unused; they must be zero.
    if (pending != 0) return std::nullopt;
    return bytes;
}

std::optional<std::string> decode_base64_text(std::string_view text) {
    auto bytes = decode_base64(trim_white_space(text));
    if (!bytes || !is_valid_utf8(*bytes)) return std::nullopt;
    return bytes;
}

}  // namespace norveth
