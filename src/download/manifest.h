// The release manifest: where it lies on the release server, and how its body becomes a validated
// ReleaseInfo. Fetching it is the HTTPS client's business; everything here is pure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "window/records.h"

namespace norveth {

inline constexpr std::string_view PLATFORM_KEY = "windows-x86_64-beta";
inline constexpr std::size_t MAX_MANIFEST_BYTES = 65536;
inline constexpr std::size_t MAX_VERSION_CHARS = 64;

// The two addresses formed from a release origin (scheme and host, no trailing slash).
struct ReleaseEndpoints {
    std::string manifest_url;          // origin + "/windows-x86_64-beta/latest.json"
    std::string installer_url_prefix;  // origin + "/installers/": every installer URL begins with it
};
[[nodiscard]] ReleaseEndpoints release_endpoints(std::string_view origin);

// Why a manifest was refused: one value per rule.
enum class ManifestFault : std::uint8_t {
    TooLarge,         // more than MAX_MANIFEST_BYTES
    ByteOrderMark,    // begins with a UTF-8 byte-order mark
    InvalidJson,      // not one JSON value (also: empty, or only white space)
    TrailingText,     // something other than white space after the value
    DuplicateMember,  // a record member given twice
    MissingMember,    // a record member left out
    NotString,        // wrong JSON type where a string is required
    NotObject,        // "platforms" is not an object
    NotRecord,        // a record that is neither an object nor an array
    ArrayLength,      // a record given as an array of other than two values
    NoPlatform,       // no entry under PLATFORM_KEY
    BadVersion,       // not a semantic version once the leading "v"s are gone
    LongVersion,      // canonical version longer than MAX_VERSION_CHARS
    ForeignUrl,       // the installer URL does not begin with the installer prefix
    EmptyUrlPath,     // nothing after the installer prefix
    UrlCharacter,     // after the prefix: not visible ASCII, or one of # % ? backslash
    DotSegment,       // after the prefix: a path piece that is "." or ".."
    EmptySignature,   // the signature is empty once white space is trimmed
};

struct ManifestError {
    ManifestFault fault;
    std::string member;  // where, as "platforms.windows-x86_64-beta.url"; empty for the whole document
};

// One short English line, such as: duplicate member "version".
[[nodiscard]] std::string describe(const ManifestError& error);

// Reads a manifest body into the ReleaseInfo of PLATFORM_KEY: checks its size, parses it (duplicate
// members, types, record arrays, nothing after the value), takes the platform's entry and validates
// version, installer URL (which must begin with `installer_url_prefix`) and signature. The error is the
// first rule broken: the rules of the document in the order of its text, then platform, version, URL
// and signature. Never throws.
[[nodiscard]] std::variant<ReleaseInfo, ManifestError>
read_release_manifest(std::string_view body, std::string_view installer_url_prefix);

}  // namespace norveth
