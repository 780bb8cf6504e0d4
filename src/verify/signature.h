// The minisign check of a downloaded file: the release key's signature over the file's BLAKE2b-512
// digest, the global signature over the trusted comment, and the version that comment names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

namespace norveth {

// What the check found. Every value but Verified rejects the file; they differ only for tests and the
// check tool's report.
enum class SignatureCheck : std::uint8_t {
    Verified,
    BadPublicKey,        // the public key text is not base64 of a minisign public-key file
    BadSignatureText,    // the signature text is not base64 of a minisign signature file
    ForeignKey,          // signed by another key
    LegacyAlgorithm,     // the algorithm tag is not "ED"
    ReadError,           // the file could not be read to its end
    BadSignature,        // the signature does not match the file
    BadGlobalSignature,  // the global signature does not match the trusted comment
    NoVersion,           // the trusted comment has no "version:" field
    VersionMismatch,     // the trusted comment names another version
};

// Short English, one line, e.g. "signed by another key".
[[nodiscard]] std::string_view describe(SignatureCheck check);

// Reads the next bytes of the file into `buffer`: how many (0 at the end of the file), or nothing on a
// read error. A read that the system interrupted is retried inside, never reported.
using ReadSome = std::function<std::optional<std::size_t>(std::span<unsigned char> buffer)>;

// Checks that the file which `read` yields from its current position to its end is signed, in the
// prehashed "ED" form, by the key of `public_key_text` (base64 of a minisign public-key file) with the
// signature of `signature_text` (base64 of a minisign signature file, white space allowed around it),
// and that the signature's trusted comment names `version`. The key id and the algorithm are checked
// before the file is read; the file goes through one 64 KiB buffer, never whole into memory. Only
// authenticated trusted comment text is looked at.
[[nodiscard]] SignatureCheck verify_signature(const ReadSome& read, std::string_view signature_text,
                                              std::string_view version, std::string_view public_key_text);

}  // namespace norveth
