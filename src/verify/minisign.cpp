#include "verify/minisign.h"

#include <algorithm>
#include <cstring>

#include "verify/base64.h"
#include "verify/semver.h"

namespace norveth {

namespace {

constexpr std::string_view trusted_prefix = "trusted comment: ";

// Takes the next line off the front of `text`: the line without its end (a line feed, optionally after a
// carriage return). The last line may end at the end of the text. Nothing when no line is left.
std::optional<std::string_view> next_line(std::string_view& text) {
    if (text.empty()) return std::nullopt;
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    return line;
}

// The first `lines.size()` lines of `text`; false when it has fewer.
template <std::size_t N>
bool split_lines(std::string_view text, std::array<std::string_view, N>& lines) {
    for (auto& line : lines) {
        const auto next = next_line(text);
        if (!next) return false;
        line = *next;
    }
    return true;
}

// Copies consecutive pieces of `bytes` into the arrays, in order.
class Reader {
public:
    explicit Reader(std::string_view bytes) : bytes_(bytes) {}

    template <std::size_t N>
    void take(std::array<unsigned char, N>& out) {
        std::memcpy(out.data(), bytes_.data(), N);
        bytes_.remove_prefix(N);
    }

private:
    std::string_view bytes_;
};

// A base64 line that must decode to exactly `size` bytes.
std::optional<std::string> decode_line(std::string_view line, std::size_t size) {
    auto bytes = decode_base64(line);
    if (!bytes || bytes->size() != size) return std::nullopt;
    return bytes;
}

std::string_view strip_v(std::string_view text) {
    return text.substr(std::min(text.find_first_not_of('v'), text.size()));
}

}  // namespace

std::optional<MinisignKey> parse_public_key(std::string_view key_file_text) {
    std::array<std::string_view, 2> lines;
    if (!split_lines(key_file_text, lines)) return std::nullopt;
    const auto bytes = decode_line(lines[1], 42);
    if (!bytes || (*bytes)[0] != 'E' || ((*bytes)[1] != 'd' && (*bytes)[1] != 'D')) return std::nullopt;
    MinisignKey key{};
    Reader reader(std::string_view(*bytes).substr(2));
    reader.take(key.key_id);
    reader.take(key.public_key);
    return key;
}

std::optional<MinisignSignature> parse_signature(std::string_view signature_file_text) {
    std::array<std::string_view, 4> lines;
    if (!split_lines(signature_file_text, lines)) return std::nullopt;
    const auto signed_part = decode_line(lines[1], 74);
    const auto global = decode_line(lines[3], 64);
    if (!signed_part || !global || !lines[2].starts_with(trusted_prefix)) return std::nullopt;
    MinisignSignature signature{};
    Reader reader(*signed_part);
    reader.take(signature.algorithm);
    reader.take(signature.key_id);
    reader.take(signature.signature);
    signature.trusted_comment = lines[2].substr(trusted_prefix.size());
    Reader(*global).take(signature.global_signature);
    return signature;
}

std::optional<std::string_view> trusted_version(std::string_view trusted_comment) {
    constexpr std::string_view field = "version:";
    std::string_view rest = trusted_comment;
    while (true) {
        const std::size_t tab = rest.find('\t');
        const std::string_view piece = rest.substr(0, tab);
        if (piece.starts_with(field)) return piece.substr(field.size());
        if (tab == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(tab + 1);
    }
}

bool version_matches(std::string_view trusted_comment, std::string_view version) {
    const auto named = trusted_version(trusted_comment);
    if (!named) return false;
    const auto named_semver = parse_semver(strip_v(*named));
    const auto release_semver = parse_semver(strip_v(version));
    if (named_semver && release_semver) return *named_semver == *release_semver;
    return *named == version;
}

}  // namespace norveth
