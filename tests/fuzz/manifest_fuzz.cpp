// Feeds arbitrary bytes to the readers of outside text: the manifest reader, the version parser and the
// UTF-8 helpers, and checks what each promises about its result.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "download/manifest.h"
#include "verify/semver.h"
#include "verify/unicode.h"

namespace norveth {
namespace {

// Every accepted installer URL must start with this prefix and be longer than it.
constexpr std::string_view prefix = "https://localhost:8443/installers/";

void require(bool condition) {
    if (!condition) std::abort();
}

// A refusal must describe itself in one non-empty line. An accepted manifest must fit in
// MAX_MANIFEST_BYTES. Its version must parse and render back to the same text. Its URL must lie
// under the prefix, with no fragment, query, percent sign, backslash or space. Its signature must
// be non-empty UTF-8 with no surrounding white space.
void check_manifest(std::string_view input) {
    const auto result = read_release_manifest(input, prefix);
    if (const auto* error = std::get_if<ManifestError>(&result)) {
        const std::string text = describe(*error);
        require(!text.empty() && text.find('\n') == std::string::npos);
        return;
    }
    const auto& release = std::get<ReleaseInfo>(result);
    require(input.size() <= MAX_MANIFEST_BYTES);
    const auto version = parse_semver(release.version);
    require(version.has_value() && render(*version) == release.version);
    require(release.version.size() <= MAX_VERSION_CHARS);
    require(release.installer_url.size() > prefix.size() && release.installer_url.starts_with(prefix));
    require(release.installer_url.find_first_of("#%?\\ ") == std::string::npos);
    require(!release.signature.empty() && is_valid_utf8(release.signature));
    require(trim_white_space(release.signature) == release.signature);
}

// For every accepted version, rendering gives back the input, and parsing the rendering gives the
// same version.
void check_version(std::string_view input) {
    const auto version = parse_semver(input);
    if (!version) return;
    require(render(*version) == input);
    require(parse_semver(render(*version)) == version);
}

void check_text(std::string_view input) {
    // The trimmed view must lie inside the input. Trimming it again changes nothing, and trimming
    // valid UTF-8 leaves it valid.
    const std::string_view trimmed = trim_white_space(input);
    require(trimmed.empty() || (trimmed.data() >= input.data() &&
                                trimmed.data() + trimmed.size() <= input.data() + input.size()));
    require(trim_white_space(trimmed) == trimmed);
    if (is_valid_utf8(input)) require(is_valid_utf8(trimmed));
}

}  // namespace
}  // namespace norveth

// Each input goes through all three checks; a broken promise aborts, which the fuzzer reports as a
// crash.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    norveth::check_manifest(input);
    norveth::check_version(input);
    norveth::check_text(input);
    return 0;
}
