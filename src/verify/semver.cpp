/*
 * Parses and renders Semantic Versioning text. parse_semver cuts the build part at the first "+"
 * and then the pre-release part at the first "-". It splits the core into exactly three
 * dot-separated numbers checked by parse_number and hands each optional part to parse_identifiers.
 * render joins the fields back in the same order, so it returns any accepted text unchanged. The
 * helpers keep no state.
 */
#include "verify/semver.h"

#include <algorithm>
#include <limits>

namespace norveth {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c) {
    return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}

bool all_digits(std::string_view text) { return std::all_of(text.begin(), text.end(), is_digit); }

// "0" or digits that do not begin with 0.
bool is_canonical_number(std::string_view text) {
    return !text.empty() && all_digits(text) && (text.size() == 1 || text.front() != '0');
}

std::optional<std::uint64_t> parse_number(std::string_view text) {
    if (!is_canonical_number(text)) return std::nullopt;
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t value = 0;
    for (const char c : text) {
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Rejects before multiplying, so the value never wraps. At the last digit of
        // 18446744073709551616, the value 1844674407370955161 exceeds (max - 6) / 10 =
        // 1844674407370955160, while a last digit of 5 passes and yields exactly max.
        if (value > (max - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// Splits at every ".": a trailing or doubled "." gives an empty piece, which the callers reject.
std::vector<std::string_view> split_dots(std::string_view text) {
    std::vector<std::string_view> pieces;
    for (;;) {
        const std::size_t dot = text.find('.');
        // Text without a dot yields one piece, the text itself; empty text yields one empty piece.
        pieces.push_back(text.substr(0, dot));
        if (dot == std::string_view::npos) return pieces;
        text.remove_prefix(dot + 1);
    }
}

// Dot-separated identifiers; pre-release ones that are numeric must not have leading zeros.
std::optional<std::vector<std::string>> parse_identifiers(std::string_view text, bool pre_release) {
    std::vector<std::string> identifiers;
    for (const std::string_view piece : split_dots(text)) {
        const bool well_formed = !piece.empty() && std::all_of(piece.begin(), piece.end(), is_identifier_char);
        if (!well_formed) return std::nullopt;
        // Only pre-release identifiers are held to this; build identifiers such as "001" are taken
        // as they are.
        if (pre_release && all_digits(piece) && !is_canonical_number(piece)) return std::nullopt;
        identifiers.emplace_back(piece);
    }
    return identifiers;
}

void append_joined(std::string& out, char lead, const std::vector<std::string>& identifiers) {
    // Without identifiers no lead character is written, which matches parse_semver rejecting an
    // empty part after "-" or "+".
    if (identifiers.empty()) return;
    out += lead;
    for (std::size_t i = 0; i < identifiers.size(); ++i) {
        if (i > 0) out += '.';
        out += identifiers[i];
    }
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
    // "+" cannot occur before the build part and "-" cannot occur in the core, so the first of each
    // marks where its part begins.
    const std::size_t plus = text.find('+');
    // Searching for "+" first keeps a "-" inside build metadata, as in 1.2.3+a-b, from being taken
    // for the pre-release mark.
    const std::string_view build_text = plus == std::string_view::npos ? "" : text.substr(plus + 1);
    text = text.substr(0, plus);
    const std::size_t minus = text.find('-');
    const std::string_view pre_text = minus == std::string_view::npos ? "" : text.substr(minus + 1);
    text = text.substr(0, minus);

    const std::vector<std::string_view> core = split_dots(text);
    if (core.size() != 3) return std::nullopt;
    const auto major = parse_number(core[0]);
    const auto minor = parse_number(core[1]);
    const auto patch = parse_number(core[2]);
    if (!major || !minor || !patch) return std::nullopt;

    SemVer version{*major, *minor, *patch, {}, {}};
    // Tested on the position, not on pre_text, so "1.2.3-" reaches parse_identifiers, whose single
    // empty piece rejects it.
    if (minus != std::string_view::npos) {
        auto identifiers = parse_identifiers(pre_text, true);
        if (!identifiers) return std::nullopt;
        version.pre_release = std::move(*identifiers);
    }
    if (plus != std::string_view::npos) {
        auto identifiers = parse_identifiers(build_text, false);
        if (!identifiers) return std::nullopt;
        version.build = std::move(*identifiers);
    }
    return version;
}

std::string render(const SemVer& version) {
    std::string out = std::to_string(version.major) + '.' + std::to_string(version.minor) + '.' +
                      std::to_string(version.patch);
    append_joined(out, '-', version.pre_release);
    append_joined(out, '+', version.build);
    return out;
}

}  // namespace norveth
