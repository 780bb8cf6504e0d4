/*
 * Verifies a file against a minisign signature with libsodium. verify_signature decodes and parses
 * the public key and signature texts, and rejects a foreign key id or a non-prehashed tag before
 * touching the file. It then streams the file through hash_file into a BLAKE2b-512 digest.
 * verifies checks first the signature over that digest, then the global signature over the
 * signature bytes followed by the trusted comment. The first failing step decides the returned
 * SignatureCheck, and describe turns each value into text.
 */
#include "verify/signature.h"

#include <sodium.h>

#include <array>
#include <memory>
#include <vector>

#include "verify/base64.h"
#include "verify/minisign.h"
#include "verify/sodium_ready.h"

namespace norveth {

namespace {

constexpr std::size_t CHUNK_SIZE = 65536;
// The algorithm tag of a signature over the file's BLAKE2b-512 digest.
constexpr std::array<unsigned char, 2> prehashed = {'E', 'D'};

using Digest = std::array<unsigned char, crypto_generichash_blake2b_BYTES_MAX>;

// The unkeyed BLAKE2b-512 digest of what `read` yields to the end; nothing on a read error.
std::optional<Digest> hash_file(const ReadSome& read) {
    crypto_generichash_blake2b_state state;
    // The output length is Digest's size, 64 bytes, so init produces the 512-bit form that "ED"
    // signatures cover.
    if (crypto_generichash_blake2b_init(&state, nullptr, 0, Digest().size()) != 0) return std::nullopt;
    // The 64 KiB buffer is allocated on the heap so it does not occupy the stack; it is reused for
    // every read.
    const auto buffer = std::make_unique<std::array<unsigned char, CHUNK_SIZE>>();
    while (true) {
        const auto count = read(*buffer);
        // A count larger than the buffer would make the update read past it, so it counts as a
        // read error, like a failed read.
        if (!count || *count > buffer->size()) return std::nullopt;
        if (*count == 0) break;
        crypto_generichash_blake2b_update(&state, buffer->data(), *count);
    }
    Digest digest;
    crypto_generichash_blake2b_final(&state, digest.data(), digest.size());
    return digest;
}

bool verifies(std::span<const unsigned char> signature, std::span<const unsigned char> message,
              const MinisignKey& key) {
    // crypto_sign_verify_detached returns 0 only when the 64-byte Ed25519 signature matches the
    // message under the key.
    return crypto_sign_verify_detached(signature.data(), message.data(), message.size(),
                                       key.public_key.data()) == 0;
}

}  // namespace

std::string_view describe(SignatureCheck check) {
    switch (check) {
        case SignatureCheck::Verified: return "verified";
        case SignatureCheck::BadPublicKey: return "the public key is not a minisign public key";
        case SignatureCheck::BadSignatureText: return "the signature text is not a minisign signature";
        case SignatureCheck::ForeignKey: return "signed by another key";
        case SignatureCheck::LegacyAlgorithm: return "not a prehashed (ED) signature";
        case SignatureCheck::ReadError: return "the file could not be read";
        case SignatureCheck::BadSignature: return "the signature does not match the file";
        case SignatureCheck::BadGlobalSignature: return "the trusted comment is not signed";
        case SignatureCheck::NoVersion: return "the trusted comment names no version";
        case SignatureCheck::VersionMismatch: return "the trusted comment names another version";
    }
    // Reached only for a value outside the enumerators, such as one cast from a stray number.
    return "unknown signature check result";
}

SignatureCheck verify_signature(const ReadSome& read, std::string_view signature_text,
                                std::string_view version, std::string_view public_key_text) {
    // Without a ready library nothing can be proved; a rejection is the only safe answer.
    if (!sodium_ready()) return SignatureCheck::BadSignature;

    const auto key_text = decode_base64_text(public_key_text);
    const auto key = key_text ? parse_public_key(*key_text) : std::nullopt;
    if (!key) return SignatureCheck::BadPublicKey;

    const auto text = decode_base64_text(signature_text);
    const auto signature = text ? parse_signature(*text) : std::nullopt;
    if (!signature) return SignatureCheck::BadSignatureText;
    // Comparing key ids and the tag needs no file read, so a mismatch is reported without hashing
    // anything.
    if (signature->key_id != key->key_id) return SignatureCheck::ForeignKey;
    if (signature->algorithm != prehashed) return SignatureCheck::LegacyAlgorithm;

    const auto digest = hash_file(read);
    if (!digest) return SignatureCheck::ReadError;
    if (!verifies(signature->signature, *digest, *key)) return SignatureCheck::BadSignature;

    // The global signature covers the file signature and the trusted comment, so the comment's version
    // is bound to this very file.
    std::vector<unsigned char> global_message(signature->signature.begin(), signature->signature.end());
    global_message.insert(global_message.end(), signature->trusted_comment.begin(),
                          signature->trusted_comment.end());
    if (!verifies(signature->global_signature, global_message, *key)) {
        return SignatureCheck::BadGlobalSignature;
    }

    // Checked only after the global signature holds, so the field it looks for is authenticated;
    // NoVersion separates a missing field from a wrong one.
    if (!trusted_version(signature->trusted_comment)) return SignatureCheck::NoVersion;
    return version_matches(signature->trusted_comment, version) ? SignatureCheck::Verified
                                                                 : SignatureCheck::VersionMismatch;
}

}  // namespace norveth
