// Feeds arbitrary bytes to the readers of the signature inputs: the strict base64 decoder, the minisign
// public-key and signature parsers and the version rule, and checks what each promises about its result.
#include <sodium.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "verify/base64.h"
#include "verify/minisign.h"
#include "verify/unicode.h"

namespace norveth {
namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

std::string base64(std::string_view bytes) {
    std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.size() - 1);
    return text;
}

template <class... Arrays>
std::string concat(const Arrays&... arrays) {
    std::string bytes;
    (bytes.append(arrays.begin(), arrays.end()), ...);
    return bytes;
}

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// Strict base64 has one form per byte string: whatever decodes encodes back to the very same text.
void check_base64(std::string_view input) {
    if (const auto bytes = decode_base64(input)) require(base64(*bytes) == input);
    if (const auto text = decode_base64_text(input)) {
        require(is_valid_utf8(*text));
        require(base64(*text) == trim_white_space(input));
    }
}

void check_public_key(std::string_view input) {
    const auto key = parse_public_key(input);
    if (!key) return;
    require(contains(input, base64(concat(std::string("Ed"), key->key_id, key->public_key))) ||
            contains(input, base64(concat(std::string("ED"), key->key_id, key->public_key))));
}

void check_signature(std::string_view input) {
    const auto signature = parse_signature(input);
    if (!signature) return;
    require(!contains(signature->trusted_comment, "\n"));
    require(contains(input, "trusted comment: " + signature->trusted_comment));
    require(contains(input, base64(concat(signature->algorithm, signature->key_id, signature->signature))));
    require(contains(input, base64(concat(signature->global_signature))));
}

// The input is a trusted comment, a line feed, and a release version.
void check_version_rule(std::string_view input) {
    const std::size_t split = input.find('\n');
    if (split == std::string_view::npos) return;
    const std::string_view comment = input.substr(0, split);
    const std::string_view version = input.substr(split + 1);
    if (version_matches(comment, version)) require(trusted_version(comment).has_value());
    if (contains(version, "\t")) return;
    // A version always matches itself, and the rule is symmetric between the two sides.
    const std::string field = "version:" + std::string(version);
    require(version_matches(field, version));
    if (const auto named = trusted_version(comment)) {
        require(version_matches(comment, version) == version_matches(field, *named));
    }
}

}  // namespace
}  // namespace norveth

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    norveth::check_base64(input);
    norveth::check_public_key(input);
    norveth::check_signature(input);
    norveth::check_version_rule(input);
    // The signature text as the manifest carries it.
    if (const auto text = norveth::decode_base64_text(input)) norveth::check_signature(*text);
    return 0;
}
