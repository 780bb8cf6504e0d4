#include "verify/signature.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "signature_fixtures.h"

namespace {

// Serves `bytes` through ReadSome and records how it is called; fails instead of reading at `fail_at`.
struct FileReader {
    std::string bytes;
    std::size_t fail_at = std::string::npos;
    std::size_t position = 0;
    int calls = 0;
    bool full_buffers = true;  // every call offered a 64 KiB buffer

    ReadSome reader() {
        return [this](std::span<unsigned char> buffer) -> std::optional<std::size_t> {
            ++calls;
            full_buffers = full_buffers && buffer.size() == 65536;
            if (position >= fail_at) return std::nullopt;
            const std::size_t count = std::min({buffer.size(), bytes.size() - position, fail_at - position});
            std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(position), count, buffer.begin());
            position += count;
            return count;
        };
    }
};

using Edit = std::string (*)(std::string);
std::string unchanged(std::string text) { return text; }

struct Case {
    const char* name;
    const char* signature;  // fixture file name
    const char* version;
    SignatureCheck expected;
    const char* file = "data.bin";
    const char* key = "release.pub";
    Edit edit_text = unchanged;    // the signature file's text, before it is encoded
    Edit edit_base64 = unchanged;  // the signature text as the manifest carries it
    std::size_t fail_at = std::string::npos;
};

// Makes the text 1 byte longer than a multiple of 3 with empty lines after the fourth, so that its base64
// ends in "==".
std::string pad_for_two(std::string text) {
    while (text.size() % 3 != 1) text += '\n';
    return text;
}

const Case cases[] = {
    // Trusted comments and the version rule.
    {"TAB-separated fields", "tabs.minisig", "1.2.3", SignatureCheck::Verified},
    {"TAB-separated fields, other version", "tabs.minisig", "1.2.4", SignatureCheck::VersionMismatch},
    {"release version with v", "tabs.minisig", "v1.2.3", SignatureCheck::Verified},
    {"version:v1.2.3", "v-prefix.minisig", "1.2.3", SignatureCheck::Verified},
    {"spaces in place of TABs", "spaces.minisig", "1.2.3", SignatureCheck::NoVersion},
    {"first of two versions", "two-versions.minisig", "1.2.3", SignatureCheck::Verified},
    {"second of two versions", "two-versions.minisig", "9.9.9", SignatureCheck::VersionMismatch},
    {"no version field", "no-version.minisig", "1.2.3", SignatureCheck::NoVersion},
    {"pre-release, same", "pre-release.minisig", "1.2.3-beta.1", SignatureCheck::Verified},
    {"pre-release against release", "pre-release.minisig", "1.2.3", SignatureCheck::VersionMismatch},
    {"build metadata against none", "build-metadata.minisig", "1.2.3", SignatureCheck::VersionMismatch},
    {"build metadata, same", "build-metadata.minisig", "1.2.3+7", SignatureCheck::Verified},
    {"CR LF line ends", "crlf.minisig", "1.2.3", SignatureCheck::Verified},
    // Algorithm and key.
    {"legacy Ed signature", "legacy.minisig", "1.2.3", SignatureCheck::LegacyAlgorithm},
    {"another key", "other-key.minisig", "1.2.3", SignatureCheck::ForeignKey},
    {"another key, with that key", "other-key.minisig", "1.2.3", SignatureCheck::Verified, "data.bin", "other.pub"},
    {"public key not a key file", "tabs.minisig", "1.2.3", SignatureCheck::BadPublicKey, "data.bin", "data.bin"},
    // Tampering.
    {"one file byte changed", "tabs.minisig", "1.2.3", SignatureCheck::BadSignature, "tampered.bin"},
    {"one signature byte changed", "tampered-signature.minisig", "1.2.3", SignatureCheck::BadSignature},
    {"one trusted comment byte changed", "tampered-comment.minisig", "1.2.3", SignatureCheck::BadGlobalSignature},
    {"one global signature byte changed", "tampered-global.minisig", "1.2.3", SignatureCheck::BadGlobalSignature},
    {"empty file, the data's signature", "tabs.minisig", "1.2.3", SignatureCheck::BadSignature, "empty.bin"},
    {"empty file, its own signature", "empty.minisig", "1.2.3", SignatureCheck::Verified, "empty.bin"},
    {"read error", "tabs.minisig", "1.2.3", SignatureCheck::ReadError, "data.bin", "release.pub", unchanged,
     unchanged, 70000},
    {"read error at once", "tabs.minisig", "1.2.3", SignatureCheck::ReadError, "data.bin", "release.pub", unchanged,
     unchanged, 0},
    // The signature text.
    {"white space around the base64", "tabs.minisig", "1.2.3", SignatureCheck::Verified, "data.bin", "release.pub",
     unchanged, [](std::string b) { return " \t\r\n\u3000" + b + "\n\u00a0"; }},
    {"line break inside the base64", "tabs.minisig", "1.2.3", SignatureCheck::BadSignatureText, "data.bin",
     "release.pub", unchanged, [](std::string b) { return b.insert(76, "\n"); }},
    {"padding present", "tabs.minisig", "1.2.3", SignatureCheck::Verified, "data.bin", "release.pub", pad_for_two},
    {"padding left out", "tabs.minisig", "1.2.3", SignatureCheck::BadSignatureText, "data.bin", "release.pub",
     pad_for_two, [](std::string b) { return b.substr(0, b.size() - 2); }},
    {"not base64", "tabs.minisig", "1.2.3", SignatureCheck::BadSignatureText, "data.bin", "release.pub", unchanged,
     [](std::string b) { return b.replace(10, 1, "*"); }},
    {"untrusted comment not read", "tabs.minisig", "1.2.3", SignatureCheck::Verified, "data.bin", "release.pub",
     [](std::string t) { return "\xc3\xa9" + t.substr(t.find('\n')); }},
    {"not UTF-8", "tabs.minisig", "1.2.3", SignatureCheck::BadSignatureText, "data.bin", "release.pub",
     [](std::string t) { return "\xff" + t.substr(t.find('\n')); }},
    {"fewer than four lines", "tabs.minisig", "1.2.3", SignatureCheck::BadSignatureText, "data.bin", "release.pub",
     [](std::string t) { return t.substr(0, t.rfind('\n', t.size() - 2) + 1); }},
    {"wrong trusted comment prefix", "tabs.minisig", "1.2.3", SignatureCheck::BadSignatureText, "data.bin",
     "release.pub", [](std::string t) { return t.replace(t.find("\ntrusted comment: "), 18, "\ntrusted comment:"); }},
    {"lines after the fourth", "tabs.minisig", "1.2.3", SignatureCheck::Verified, "data.bin", "release.pub",
     [](std::string t) { return t + "untrusted\nnot base64 *\n"; }},
    {"empty signature text", "tabs.minisig", "1.2.3", SignatureCheck::BadSignatureText, "data.bin", "release.pub",
     unchanged, [](std::string) { return std::string(); }},
};

// Results reached before the file is hashed: the file must not be touched for them.
bool decided_before_reading(SignatureCheck check) {
    return check == SignatureCheck::BadPublicKey || check == SignatureCheck::BadSignatureText ||
           check == SignatureCheck::ForeignKey || check == SignatureCheck::LegacyAlgorithm;
}

TEST(VerifySignature, Table) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FileReader file{read_fixture(c.file), c.fail_at};
        const std::string signature_text = c.edit_base64(base64(c.edit_text(read_fixture(c.signature))));
        const std::string key_text = base64(read_fixture(c.key));
        const SignatureCheck result = verify_signature(file.reader(), signature_text, c.version, key_text);
        EXPECT_EQ(describe(result), describe(c.expected));
        if (decided_before_reading(c.expected)) {
            EXPECT_EQ(file.calls, 0);
        } else if (c.expected != SignatureCheck::ReadError) {
            EXPECT_EQ(file.position, file.bytes.size()) << "not read to the end";
        }
        EXPECT_TRUE(file.full_buffers) << "read through another buffer than 64 KiB";
    }
}

// The check tool prints these texts on one line each.
TEST(VerifySignature, DescribeIsOneDistinctLine) {
    std::vector<std::string_view> texts;
    for (int i = 0; i <= static_cast<int>(SignatureCheck::VersionMismatch); ++i) {
        const auto text = describe(static_cast<SignatureCheck>(i));
        EXPECT_FALSE(text.empty());
        EXPECT_EQ(text.find('\n'), std::string_view::npos);
        EXPECT_EQ(std::count(texts.begin(), texts.end(), text), 0) << text;
        texts.push_back(text);
    }
}

}  // namespace
