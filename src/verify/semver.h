// Semantic Versioning 2.0.0 versions: the release version of the manifest and the version that a
// signature's trusted comment names are both read with this one parser.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norveth {

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre_release;  // identifiers after "-", in order; empty when there are none
    std::vector<std::string> build;        // identifiers after "+", in order; empty when there are none

    friend bool operator==(const SemVer&, const SemVer&) = default;
};

// Reads MAJOR.MINOR.PATCH[-PRE][+BUILD]: numbers without leading zeros that fit 64 bits, identifiers of
// ASCII letters, digits and "-", none empty, numeric pre-release identifiers without leading zeros.
// Nothing may stand before or after, not even white space, and no "v" prefix is taken: the caller
// strips that. Nothing when the text is not such a version.
[[nodiscard]] std::optional<SemVer> parse_semver(std::string_view text);

// The version as text; for every text that parse_semver accepts, render gives that text back.
[[nodiscard]] std::string render(const SemVer& version);

}  // namespace norveth
