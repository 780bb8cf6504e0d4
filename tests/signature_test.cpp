/*
 * Runs verify_signature over a table of cases, each built from the fixtures: the signature file's
 * text is edited, base64-encoded, edited again as base64, and then checked against the release key
 * and a version. Each result is compared through describe. The test also checks how the FileReader
 * was used: no calls at all for results that need only the signature text and key, the whole file
 * read for every other result except ReadError, and a 64 KiB buffer offered on each call. A second
 * test checks that describe gives a non-empty, single-line, distinct text for each enum value.
 */
#include "verify/signature.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "signature_fixtures.h"

namespace norveth {

namespace {

// Serves `bytes` through ReadSome and records how it is called; fails instead of reading at `fail_at`.
struct FileReader {
    std::string bytes;
    // Position from which every read fails; npos means never, 0 means the very first call fails.
    std::size_t fail_at = std::string::npos;
    std::size_t position = 0;
    // Counts every call, including ones that return nullopt or 0.
    int calls = 0;
    bool full_buffers = true;  // every call offered a 64 KiB buffer

    // The lambda captures this, so the FileReader must stay alive and in place for as long as the
    // returned ReadSome is used.
    ReadSome reader() {
        return [this](std::span<unsigned char> buffer) -> std::optional<std::size_t> {
            ++calls;
            full_buffers = full_buffers && buffer.size() == 65536;
            if (position >= fail_at) return std::nullopt;
            // Takes the smallest of the buffer, the bytes left and the bytes before fail_at, so it
            // returns 0 at the end of the file. With fail_at 70000 and a file longer than that,
            // the first call returns 65536, the second 4464, and the third fails.
            const std::size_t count = std::min({buffer.size(), bytes.size() - position, fail_at - position});
            std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(position), count, buffer.begin());
            position += count;
            return count;
        };
    }
};

using Edit = std::string (*)(std::string);

// Edits of the signature file's text, before it is encoded.
std::string unchanged(std::string text) { return text; }
// One byte longer than a multiple of 3, with empty lines after the fourth, so that the base64 ends in "==".
std::string pad_for_two(std::string text) {
    while (text.size() % 3 != 1) text += '\n';
    // A 101-byte text gets two newlines and becomes 103 bytes; 103 % 3 is 1. A 100-byte text is
    // left as it is.
    return text;
}
// Replaces only what comes before the first newline and keeps that newline and everything after
// it.
std::string accented_first_line(std::string text) { return "\xc3\xa9" + text.substr(text.find('\n')); }
std::string non_utf8_first_line(std::string text) { return "\xff" + text.substr(text.find('\n')); }
std::string drop_fourth_line(std::string text) {
    // Searching back from size - 2 skips the final newline and finds the one that ends the third
    // line. For "a\nb\nc\nd\n", rfind gives 5 and the result is "a\nb\nc\n".
    return text.substr(0, text.rfind('\n', text.size() - 2) + 1);
}
std::string prefix_without_blank(std::string text) {
    // 18 is the length of "\ntrusted comment: ", so only the blank after the colon is removed.
    return text.replace(text.find("\ntrusted comment: "), 18, "\ntrusted comment:");
}
// Appends a fifth and sixth line, the second of which is not base64.
std::string add_lines(std::string text) { return text + "untrusted\nnot base64 *\n"; }

// Edits of the signature text as the manifest carries it.
std::string surround_with_white_space(std::string base64) { return " \t\r\n\u3000" + base64 + "\n\u00a0"; }
// Needs a base64 text longer than 76 characters; the newline lands inside it, not at an end.
std::string break_line(std::string base64) { return base64.insert(76, "\n"); }
// Removes the two '=' that pad_for_two guarantees, so it is paired with that text edit.
std::string drop_padding(std::string base64) { return base64.substr(0, base64.size() - 2); }
// '*' is outside the base64 alphabet.
std::string foreign_character(std::string base64) { return base64.replace(10, 1, "*"); }
std::string nothing(std::string) { return {}; }

// Fields after expected have defaults, so most rows stop at the result they expect.
struct Case {
    const char* name;
    const char* signature;  // fixture file name
    // The release version that is compared with the version in the signature's comment.
    const char* version;
    SignatureCheck expected;
    const char* file = "data.bin";
    const char* key = "release.pub";
    // Applied to the raw signature file before base64; edit_base64 is applied to the encoded
    // result.
    Edit edit_text = unchanged;
    Edit edit_base64 = unchanged;
    std::size_t fail_at = std::string::npos;  // the file cannot be read from here on
};

using enum SignatureCheck;
// Short names for the defaults, so rows that must reach a later field can repeat the earlier ones.
constexpr const char* data = "data.bin";
constexpr const char* release = "release.pub";

// Aggregate rows fill fields in order, so a row that sets fail_at or an edit must spell out file
// and key too.
const Case cases[] = {
    // Trusted comments and the version rule.
    {"TAB-separated fields", "tabs.minisig", "1.2.3", Verified},
    {"TAB-separated fields, other version", "tabs.minisig", "1.2.4", VersionMismatch},
    {"release version with v", "tabs.minisig", "v1.2.3", Verified},
    {"version:v1.2.3", "v-prefix.minisig", "1.2.3", Verified},
    {"spaces in place of TABs", "spaces.minisig", "1.2.3", NoVersion},
    {"first of two versions", "two-versions.minisig", "1.2.3", Verified},
    {"second of two versions", "two-versions.minisig", "9.9.9", VersionMismatch},
    {"no version field", "no-version.minisig", "1.2.3", NoVersion},
    {"pre-release, same", "pre-release.minisig", "1.2.3-beta.1", Verified},
    {"pre-release against release", "pre-release.minisig", "1.2.3", VersionMismatch},
    {"build metadata against none", "build-metadata.minisig", "1.2.3", VersionMismatch},
    {"build metadata, same", "build-metadata.minisig", "1.2.3+7", Verified},
    {"CR LF line ends", "crlf.minisig", "1.2.3", Verified},
    // Algorithm and key.
    {"legacy Ed signature", "legacy.minisig", "1.2.3", LegacyAlgorithm},
    {"another key", "other-key.minisig", "1.2.3", ForeignKey},
    {"another key, with that key", "other-key.minisig", "1.2.3", Verified, data, "other.pub"},
    {"public key not a key file", "tabs.minisig", "1.2.3", BadPublicKey, data, data},
    // Tampering and reading.
    {"one file byte changed", "tabs.minisig", "1.2.3", BadSignature, "tampered.bin"},
    {"one signature byte changed", "tampered-signature.minisig", "1.2.3", BadSignature},
    {"one trusted comment byte changed", "tampered-comment.minisig", "1.2.3", BadGlobalSignature},
    {"one global signature byte changed", "tampered-global.minisig", "1.2.3", BadGlobalSignature},
    {"empty file, the data's signature", "tabs.minisig", "1.2.3", BadSignature, "empty.bin"},
    {"empty file, its own signature", "empty.minisig", "1.2.3", Verified, "empty.bin"},
    {"read error", "tabs.minisig", "1.2.3", ReadError, data, release, unchanged, unchanged, 70000},
    {"read error at once", "tabs.minisig", "1.2.3", ReadError, data, release, unchanged, unchanged, 0},
    // The signature text.
    {"white space around", "tabs.minisig", "1.2.3", Verified, data, release, unchanged,
     surround_with_white_space},
    {"line break inside", "tabs.minisig", "1.2.3", BadSignatureText, data, release, unchanged, break_line},
    {"padding present", "tabs.minisig", "1.2.3", Verified, data, release, pad_for_two},
    {"padding left out", "tabs.minisig", "1.2.3", BadSignatureText, data, release, pad_for_two, drop_padding},
    {"not base64", "tabs.minisig", "1.2.3", BadSignatureText, data, release, unchanged, foreign_character},
    {"empty", "tabs.minisig", "1.2.3", BadSignatureText, data, release, unchanged, nothing},
    {"untrusted comment not read", "tabs.minisig", "1.2.3", Verified, data, release, accented_first_line},
    {"not UTF-8", "tabs.minisig", "1.2.3", BadSignatureText, data, release, non_utf8_first_line},
    {"fewer than four lines", "tabs.minisig", "1.2.3", BadSignatureText, data, release, drop_fourth_line},
    {"wrong trusted comment prefix", "tabs.minisig", "1.2.3", BadSignatureText, data, release,
     prefix_without_blank},
    {"lines after the fourth", "tabs.minisig", "1.2.3", Verified, data, release, add_lines},
};

// Results reached before the file is hashed: the file must not be touched for them.
bool decided_before_reading(SignatureCheck check) {
    // Results that come from the signature text and key alone; Table expects zero reader calls for
    // them.
    return check == SignatureCheck::BadPublicKey || check == SignatureCheck::BadSignatureText ||
           check == SignatureCheck::ForeignKey || check == SignatureCheck::LegacyAlgorithm;
}

TEST(VerifySignature, Table) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // fail_at comes from the case; position and calls start at zero for each case.
        FileReader file{read_fixture(c.file), c.fail_at};
        // Order matters: the text edit works on the decoded file and the base64 edit on its
        // encoding. "padding left out" relies on pad_for_two running first.
        const std::string signature_text = c.edit_base64(base64(c.edit_text(read_fixture(c.signature))));
        // The key file is carried as base64 too, like the signature.
        const std::string key_text = base64(read_fixture(c.key));
        const SignatureCheck result = verify_signature(file.reader(), signature_text, c.version, key_text);
        // Comparing describe texts makes a mismatch print as readable text rather than as a
        // number.
        EXPECT_EQ(describe(result), describe(c.expected));
        if (decided_before_reading(c.expected)) {
            EXPECT_EQ(file.calls, 0);
        } else if (c.expected != SignatureCheck::ReadError) {
            EXPECT_EQ(file.position, file.bytes.size()) << "not read to the end";
        }
        // Holds trivially for the cases with no calls, since the flag starts true.
        EXPECT_TRUE(file.full_buffers) << "read through another buffer than 64 KiB";
    }
}

// The check tool prints these texts on one line each.
TEST(VerifySignature, DescribeIsOneDistinctLine) {
    std::vector<std::string_view> texts;
    // Covers every value only while the enumerators run from 0 without gaps and VersionMismatch is
    // the last.
    for (int i = 0; i <= static_cast<int>(SignatureCheck::VersionMismatch); ++i) {
        const auto text = describe(static_cast<SignatureCheck>(i));
        EXPECT_FALSE(text.empty());
        EXPECT_EQ(text.find('\n'), std::string_view::npos);
        // Counting before the push makes any repeated text fail.
        EXPECT_EQ(std::count(texts.begin(), texts.end(), text), 0) << text;
        texts.push_back(text);
    }
}

}  // namespace

}  // namespace norveth
