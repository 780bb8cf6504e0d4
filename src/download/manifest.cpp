#include "download/manifest.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

#include "verify/semver.h"
#include "verify/unicode.h"

namespace norveth {

namespace {

using Json = nlohmann::json;

constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";

// Where a value of the document goes.
enum class Slot : std::uint8_t {
    Manifest,   // a RawManifest record: {"version", "platforms"}
    Platform,   // a RawPlatform record: {"url", "signature"}
    Platforms,  // the object of platform entries
    Text,       // a required string member of the enclosing record
    Skipped,    // the value of an unknown member, of any kind
};

// A record's two members, in the order its array form lists them.
struct Member {
    std::string_view name;
    Slot slot;
};
using Members = std::array<Member, 2>;
constexpr Members manifest_members = {{{"version", Slot::Text}, {"platforms", Slot::Platforms}}};
constexpr Members platform_members = {{{"url", Slot::Text}, {"signature", Slot::Text}}};

std::string join(std::string_view path, std::string_view name) {
    std::string joined(path);
    if (!joined.empty()) joined += '.';
    joined += name;
    return joined;
}

// A record or the platforms object, while it is open.
struct Frame {
    Slot slot = Slot::Manifest;        // Manifest, Platform or Platforms
    bool array = false;                // a record in array form
    std::string path;                  // "" for the manifest, "platforms", "platforms.KEY"
    std::string key;                   // a platform record's key
    std::size_t values = 0;            // array form: values begun so far
    std::array<bool, 2> seen{};        // members begun so far
    std::array<std::string, 2> texts;  // the string members' values
    // Object form: the member whose value comes next.
    Slot next = Slot::Skipped;
    std::size_t next_index = 0;
    std::string next_key;

    [[nodiscard]] const Members& members() const {
        return slot == Slot::Manifest ? manifest_members : platform_members;
    }
};

// The value that begins now: where it goes, what it is called, and which record member it is.
struct Place {
    Slot slot;
    std::string path;
    std::size_t index = 0;
};

// Follows the parse event by event and keeps what the release needs: the version and the entry of
// our platform. Returns false, which ends the parse, at the first broken rule.
class ManifestReader final : public nlohmann::json_sax<Json> {
public:
    std::optional<ManifestError> error;
    std::string version;
    std::optional<std::array<std::string, 2>> platform;  // url and signature under PLATFORM_KEY

    bool null() override { return scalar(); }
    bool boolean(bool) override { return scalar(); }
    bool number_integer(number_integer_t) override { return scalar(); }
    bool number_unsigned(number_unsigned_t) override { return scalar(); }
    bool number_float(number_float_t, const string_t&) override { return scalar(); }
    bool binary(binary_t&) override { return scalar(); }
    bool start_object(std::size_t) override { return open(false); }
    bool start_array(std::size_t) override { return open(true); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

    bool string(string_t& value) override {
        const auto place = begin_value();
        if (!place) return false;
        if (place->slot == Slot::Text) {
            frames_.back().texts[place->index] = std::move(value);
            return true;
        }
        return place->slot == Slot::Skipped || wrong_type(*place);
    }

    bool key(string_t& name) override {
        if (skip_depth_ > 0) return true;
        Frame& frame = frames_.back();
        frame.next_key = std::move(name);
        if (frame.slot == Slot::Platforms) {
            frame.next = Slot::Platform;
            return true;
        }
        frame.next = Slot::Skipped;
        for (std::size_t i = 0; i < 2; ++i) {
            const Member& member = frame.members()[i];
            if (frame.next_key != member.name) continue;
            if (frame.seen[i]) return fail(ManifestFault::DuplicateMember, join(frame.path, member.name));
            frame.seen[i] = true;
            frame.next = member.slot;
            frame.next_index = i;
        }
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        // Only white space may follow the manifest, so an error after it is trailing text.
        return fail(done_ ? ManifestFault::TrailingText : ManifestFault::InvalidJson, {});
    }

private:
    std::vector<Frame> frames_;
    std::size_t skip_depth_ = 0;  // open containers inside a skipped value
    bool done_ = false;           // the manifest record has ended

    bool fail(ManifestFault fault, std::string member) {
        error = ManifestError{fault, std::move(member)};
        return false;
    }

    bool wrong_type(const Place& place) {
        switch (place.slot) {
            case Slot::Text: return fail(ManifestFault::NotString, place.path);
            case Slot::Platforms: return fail(ManifestFault::NotObject, place.path);
            default: return fail(ManifestFault::NotRecord, place.path);
        }
    }

    // Where the value that begins now goes. Nothing (and the error set) when an array record has
    // more than two values.
    std::optional<Place> begin_value() {
        if (skip_depth_ > 0) return Place{Slot::Skipped, {}};
        if (frames_.empty()) return Place{Slot::Manifest, {}};
        Frame& frame = frames_.back();
        if (!frame.array) return Place{frame.next, join(frame.path, frame.next_key), frame.next_index};
        const std::size_t index = frame.values++;
        if (index >= 2) {
            fail(ManifestFault::ArrayLength, frame.path);
            return std::nullopt;
        }
        frame.seen[index] = true;
        const Member& member = frame.members()[index];
        return Place{member.slot, join(frame.path, member.name), index};
    }

    bool scalar() {
        const auto place = begin_value();
        if (!place) return false;
        return place->slot == Slot::Skipped || wrong_type(*place);
    }

    bool open(bool array) {
        if (skip_depth_ > 0) {
            ++skip_depth_;
            return true;
        }
        auto place = begin_value();
        if (!place) return false;
        switch (place->slot) {
            case Slot::Skipped:
                skip_depth_ = 1;
                return true;
            case Slot::Text:
                return wrong_type(*place);
            case Slot::Platforms:
                if (array) return wrong_type(*place);
                break;
            case Slot::Manifest:
            case Slot::Platform:
                break;
        }
        Frame frame;
        frame.slot = place->slot;
        frame.array = array;
        frame.path = std::move(place->path);
        if (place->slot == Slot::Platform) frame.key = frames_.back().next_key;
        frames_.push_back(std::move(frame));
        return true;
    }

    bool close() {
        if (skip_depth_ > 0) {
            --skip_depth_;
            return true;
        }
        Frame frame = std::move(frames_.back());
        frames_.pop_back();
        if (frame.slot == Slot::Platforms) return true;
        if (frame.array && frame.values != 2) return fail(ManifestFault::ArrayLength, frame.path);
        for (std::size_t i = 0; i < 2; ++i) {
            if (frame.seen[i]) continue;
            return fail(ManifestFault::MissingMember, join(frame.path, frame.members()[i].name));
        }
        if (frame.slot == Slot::Manifest) {
            version = std::move(frame.texts[0]);
            done_ = true;
        } else if (frame.key == PLATFORM_KEY) {
            platform = std::move(frame.texts);  // a later entry under the same key replaces this one
        }
        return true;
    }
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A whole JSON number: -? (0 | [1-9][0-9]*) (. [0-9]+)? ([eE] [+-]? [0-9]+)?
bool is_json_number(std::string_view text) {
    std::size_t i = 0;
    const auto digits = [&] {
        const std::size_t start = i;
        while (i < text.size() && is_digit(text[i])) ++i;
        return i > start;
    };
    if (i < text.size() && text[i] == '-') ++i;
    if (i < text.size() && text[i] == '0') {
        ++i;
    } else if (!digits()) {
        return false;
    }
    if (i < text.size() && text[i] == '.') {
        ++i;
        if (!digits()) return false;
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        if (!digits()) return false;
    }
    return i == text.size();
}

// JSON sets no bound on a number, but the parser refuses one beyond a double's range. The reader never
// uses a number's value (every number is skipped or has the wrong type), so each such number is read
// as 0 instead. Only whole numbers outside strings are replaced; anything malformed is left for the
// parser to refuse. None when the document has no such number.
std::optional<std::string> with_huge_numbers_as_zero(std::string_view body) {
    std::optional<std::string> changed;
    std::size_t copied = 0;  // of `body`, into `changed`
    bool in_string = false;
    for (std::size_t i = 0; i < body.size(); ++i) {
        const char c = body[i];
        if (in_string) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        if (c == '"') {
            in_string = true;
            continue;
        }
        if (c != '-' && !is_digit(c)) continue;
        std::size_t end = i;
        while (end < body.size() && (is_digit(body[end]) || std::string_view("+-.eE").find(body[end]) != std::string_view::npos)) {
            ++end;
        }
        const std::string_view number = body.substr(i, end - i);
        if (is_json_number(number) && std::isinf(std::strtod(std::string(number).c_str(), nullptr))) {
            if (!changed) changed.emplace();
            changed->append(body.substr(copied, i - copied));
            changed->push_back('0');
            copied = end;
        }
        i = end - 1;
    }
    if (changed) changed->append(body.substr(copied));
    return changed;
}

// The part of an installer URL after the prefix: visible ASCII without # % ? and backslash, and no
// "." or ".." between slashes.
std::optional<ManifestFault> check_installer_path(std::string_view path) {
    if (path.empty()) return ManifestFault::EmptyUrlPath;
    for (const char c : path) {
        const bool visible = c >= '!' && c <= '~';
        if (!visible || c == '#' || c == '%' || c == '?' || c == '\\') return ManifestFault::UrlCharacter;
    }
    for (;;) {
        const std::size_t slash = path.find('/');
        const std::string_view piece = path.substr(0, slash);
        if (piece == "." || piece == "..") return ManifestFault::DotSegment;
        if (slash == std::string_view::npos) return std::nullopt;
        path.remove_prefix(slash + 1);
    }
}

// A member path for a one-line message: control characters are written as \xNN.
std::string shown(std::string_view member) {
    if (member.empty()) return "the document";
    std::string out;
    for (const char c : member) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7F) {
            out += c;
            continue;
        }
        constexpr std::string_view hex = "0123456789ABCDEF";
        out += "\\x";
        out += hex[byte >> 4];
        out += hex[byte & 0xF];
    }
    return out;
}

}  // namespace

ReleaseEndpoints release_endpoints(std::string_view origin) {
    std::string base(origin);
    return {base + "/windows-x86_64-beta/latest.json", base + "/installers/"};
}

std::string describe(const ManifestError& error) {
    const std::string member = shown(error.member);
    switch (error.fault) {
        case ManifestFault::TooLarge:
            return "document larger than " + std::to_string(MAX_MANIFEST_BYTES) + " bytes";
        case ManifestFault::ByteOrderMark: return "document begins with a byte-order mark";
        case ManifestFault::InvalidJson: return "invalid JSON";
        case ManifestFault::TrailingText: return "text after the JSON value";
        case ManifestFault::DuplicateMember: return "duplicate member \"" + member + "\"";
        case ManifestFault::MissingMember: return "missing member \"" + member + "\"";
        case ManifestFault::NotString: return "wrong type for " + member + " (want string)";
        case ManifestFault::NotObject: return "wrong type for " + member + " (want object)";
        case ManifestFault::NotRecord: return "wrong type for " + member + " (want object or array)";
        case ManifestFault::ArrayLength: return "wrong array length for " + member + " (want 2 values)";
        case ManifestFault::NoPlatform: return "no platform \"" + std::string(PLATFORM_KEY) + "\"";
        case ManifestFault::BadVersion: return member + " is not a semantic version";
        case ManifestFault::LongVersion:
            return member + " is longer than " + std::to_string(MAX_VERSION_CHARS) + " characters";
        case ManifestFault::ForeignUrl: return member + " does not begin with the installer prefix";
        case ManifestFault::EmptyUrlPath: return member + " names nothing after the installer prefix";
        case ManifestFault::UrlCharacter: return member + " has a character that is not allowed";
        case ManifestFault::DotSegment: return member + " has a \".\" or \"..\" path segment";
        case ManifestFault::EmptySignature: return member + " is empty";
    }
    return "unknown fault";
}

std::variant<ReleaseInfo, ManifestError> read_release_manifest(std::string_view body,
                                                               std::string_view installer_url_prefix) {
    if (body.size() > MAX_MANIFEST_BYTES) return ManifestError{ManifestFault::TooLarge, {}};
    // The parser would skip a byte-order mark silently; the document must not have one.
    if (body.starts_with(BYTE_ORDER_MARK)) return ManifestError{ManifestFault::ByteOrderMark, {}};

    const auto readable = with_huge_numbers_as_zero(body);
    const std::string_view text = readable ? std::string_view(*readable) : body;
    ManifestReader reader;
    const bool parsed = Json::sax_parse(text.data(), text.data() + text.size(), &reader,
                                        nlohmann::detail::input_format_t::json, /*strict=*/true,
                                        /*ignore_comments=*/false);
    if (!parsed || reader.error) return reader.error.value_or(ManifestError{ManifestFault::InvalidJson, {}});
    // The parser takes a NUL byte for the end of the input. Inside the value that is a syntax error; a
    // parse that succeeded stopped at a NUL after the value, and whatever follows it was never read.
    if (body.find('\0') != std::string_view::npos) return ManifestError{ManifestFault::TrailingText, {}};

    if (!reader.platform) return ManifestError{ManifestFault::NoPlatform, "platforms"};
    const std::string entry = join("platforms", PLATFORM_KEY);
    auto& [url, signature] = *reader.platform;

    std::string_view version = reader.version;
    while (version.starts_with('v')) version.remove_prefix(1);
    const auto parsed_version = parse_semver(version);
    if (!parsed_version) return ManifestError{ManifestFault::BadVersion, "version"};
    std::string canonical = render(*parsed_version);
    if (canonical.size() > MAX_VERSION_CHARS) return ManifestError{ManifestFault::LongVersion, "version"};

    if (!std::string_view(url).starts_with(installer_url_prefix)) {
        return ManifestError{ManifestFault::ForeignUrl, join(entry, "url")};
    }
    if (const auto fault = check_installer_path(std::string_view(url).substr(installer_url_prefix.size()))) {
        return ManifestError{*fault, join(entry, "url")};
    }

    const std::string_view trimmed = trim_white_space(signature);
    if (trimmed.empty()) return ManifestError{ManifestFault::EmptySignature, join(entry, "signature")};

    return ReleaseInfo{std::move(canonical), std::move(url), std::string(trimmed)};
}

}  // namespace norveth
