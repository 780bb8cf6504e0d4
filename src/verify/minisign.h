// The minisign files that prove a download: the release public key and a file's signature, and the
// version rule on the signature's trusted comment.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace norveth {

struct MinisignKey {
    std::array<unsigned char, 8> key_id;
    std::array<unsigned char, 32> public_key;  // Ed25519
};

// The text of a public-key file: line 1 any text, line 2 the base64 of 42 bytes, the tag "Ed" or "ED",
// the key id and the key. Lines end with a line feed, optionally after a carriage return; later lines are
// not read. Nothing when the text is not of that form.
[[nodiscard]] std::optional<MinisignKey> parse_public_key(std::string_view key_file_text);

struct MinisignSignature {
    std::array<unsigned char, 2> algorithm;  // "ED" signs the file's BLAKE2b-512 digest, legacy "Ed" the file
    std::array<unsigned char, 8> key_id;
    std::array<unsigned char, 64> signature;
    std::string trusted_comment;  // after "trusted comment: ", without the line end
    std::array<unsigned char, 64> global_signature;  // over `signature` followed by `trusted_comment`
};

// The text of a signature file: at least four lines, as minisign writes them: an untrusted comment (not
// read), the base64 of 74 bytes (algorithm, key id, signature), "trusted comment: " and the trusted
// comment, the base64 of the 64-byte global signature. Lines end with a line feed, optionally after a
// carriage return; lines after the fourth are not read. The base64 lines hold nothing else, not even
// blanks. Any algorithm tag is taken here; the verifier decides. Nothing when the text is not of that form.
[[nodiscard]] std::optional<MinisignSignature> parse_signature(std::string_view signature_file_text);

// The rest of the first TAB-separated field of a trusted comment that begins with "version:" (exact
// bytes, nothing trimmed); nothing when no field does.
[[nodiscard]] std::optional<std::string_view> trusted_version(std::string_view trusted_comment);

// Whether an authenticated trusted comment names `version`: the first TAB-separated field that begins
// with "version:" must hold it, a leading "v" on either side aside. Versions are compared as Semantic
// Versioning versions, build metadata included; when either side is not one, as bytes before the "v"s
// are removed. False when there is no "version:" field.
[[nodiscard]] bool version_matches(std::string_view trusted_comment, std::string_view version);

}  // namespace norveth
