// Strict base64 (RFC 4648, standard alphabet, "=" padding required) for the signature text and the
// release public key.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace norveth {

// The bytes that `base64` encodes. Nothing when its length is not a multiple of 4 or it holds anything
// but the alphabet and a final "=" or "==" where the length needs it: no white space, no line breaks,
// and the bits left over in the last character must be zero, so each byte string has exactly one form.
[[nodiscard]] std::optional<std::string> decode_base64(std::string_view base64);

// The text that `text` encodes: Unicode white space at both ends is removed first, then the rest is
// decoded with decode_base64 and must be valid UTF-8. Nothing otherwise.
[[nodiscard]] std::optional<std::string> decode_base64_text(std::string_view text);

}  // namespace norveth
