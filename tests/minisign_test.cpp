/*
 * Tests the minisign readers: parse_public_key reads a key file whose second line is base64 of a
 * two-byte algorithm tag, an 8-byte key id and a 32-byte public key, and parse_signature reads the
 * four lines of untrusted comment, tagged signature, trusted comment and 64-byte global signature.
 * Inputs are built from counting byte runs and the base64 helper from the fixtures, and each Forms
 * table lists texts that must be accepted or refused. The version rule then checks how
 * version_matches and trusted_version read the "version:" field of a trusted comment.
 */
#include "verify/minisign.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>

#include "signature_fixtures.h"

namespace norveth {

namespace {

// `count` bytes counting up from `first`.
std::string counting(std::size_t count, unsigned char first) {
    std::string bytes(count, '\0');
    // std::iota adds one per byte, so counting(8, 1) gives the bytes 1 to 8.
    std::iota(bytes.begin(), bytes.end(), static_cast<char>(first));
    return bytes;
}

template <std::size_t N>
std::string as_string(const std::array<unsigned char, N>& bytes) {
    // Lets fixed-size byte arrays from the parsers compare against the string fixtures.
    return {bytes.begin(), bytes.end()};
}

const std::string key_id = counting(8, 1);
const std::string public_key = counting(32, 100);

std::string key_file(std::string_view tag, std::string_view line_end = "\n") {
    // The first line is not checked, as the "any first line" case shows; the second is base64 of 2
    // + 8 + 32 = 42 bytes.
    return "untrusted comment: minisign public key 0807060504030201" + std::string(line_end) +
           base64(std::string(tag) + key_id + public_key) + std::string(line_end);
}

TEST(MinisignKey, ReadsTheKeyIdAndKey) {
    // Keys accept both spellings of the tag; any other mix of case is refused in Forms.
    for (const char* tag : {"Ed", "ED"}) {
        const auto key = parse_public_key(key_file(tag));
        ASSERT_TRUE(key) << tag;
        EXPECT_EQ(as_string(key->key_id), key_id);
        EXPECT_EQ(as_string(key->public_key), public_key);
    }
}

TEST(MinisignKey, Forms) {
    const std::string line2 = base64("Ed" + key_id + public_key);
    struct Case {
        const char* name;
        std::string text;
        bool accepted;
    };
    // The decoded second line must be exactly 42 bytes with no blanks around the base64, a lone CR
    // does not end a line, and lines after the second are not read.
    const Case cases[] = {
        {"CR LF line ends", key_file("Ed", "\r\n"), true},
        {"no line feed after the key", "comment\n" + line2, true},
        {"any first line", "\n" + line2 + "\n", true},
        {"later lines not read", key_file("Ed") + "anything\n", true},
        {"tag ed", key_file("ed"), false},
        {"tag Ee", key_file("Ee"), false},
        {"tag dE", key_file("dE"), false},
        {"41 bytes", "c\n" + base64("Ed" + key_id + public_key.substr(1)) + "\n", false},
        {"43 bytes", "c\n" + base64("Ed" + key_id + public_key + "x") + "\n", false},
        {"one line", line2 + "\n", false},
        {"blank after the base64", "c\n" + line2 + " \n", false},
        {"blank before the base64", "c\n " + line2 + "\n", false},
        {"CR alone as line end", "c\r" + line2 + "\r", false},
        {"empty", "", false},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_public_key(c.text).has_value(), c.accepted) << c.name;
}

const std::string signature_bytes = counting(64, 30);
const std::string global_bytes = counting(64, 150);

std::string signature_file(std::string_view comment_line, std::string_view line_end = "\n") {
    const std::string end(line_end);
    // The second line decodes to 2 + 8 + 64 = 74 bytes, which is why 73 and 75 fail in Forms; the
    // fourth line is the 64-byte global signature.
    return "untrusted comment: signature of a test file" + end +
           base64("ED" + key_id + signature_bytes) + end + std::string(comment_line) + end +
           base64(global_bytes) + end;
}

TEST(MinisignSignature, ReadsEveryPart) {
    const auto signature = parse_signature(signature_file("trusted comment: channel:beta\tversion:1.2.3"));
    ASSERT_TRUE(signature);
    EXPECT_EQ(as_string(signature->algorithm), "ED");
    EXPECT_EQ(as_string(signature->key_id), key_id);
    EXPECT_EQ(as_string(signature->signature), signature_bytes);
    // The comment comes back without its "trusted comment: " prefix, inner tabs kept.
    EXPECT_EQ(signature->trusted_comment, "channel:beta\tversion:1.2.3");
    EXPECT_EQ(as_string(signature->global_signature), global_bytes);
}

TEST(MinisignSignature, CarriageReturnIsNotPartOfTheComment) {
    const auto signature = parse_signature(signature_file("trusted comment: version:1.2.3", "\r\n"));
    ASSERT_TRUE(signature);
    EXPECT_EQ(signature->trusted_comment, "version:1.2.3");
}

// The lines, each ended by a line feed.
std::string joined(std::initializer_list<std::string_view> lines) {
    std::string text;
    // Each line, the last included, gets a line feed, so an empty string in the list becomes an
    // empty line.
    for (const auto line : lines) (text += line) += '\n';
    return text;
}

TEST(MinisignSignature, Forms) {
    const std::string line2 = base64("ED" + key_id + signature_bytes);
    const std::string line4 = base64(global_bytes);
    const std::string comment = "trusted comment: x";
    struct Case {
        const char* name;
        std::string text;
        bool accepted;
    };
    // Signatures accept the legacy "Ed" tag; the prefix must match in case and keep its blank, the
    // decoded parts must have exact lengths, no blank may surround a base64 line, and the lines
    // must keep their fixed order.
    const Case cases[] = {
        {"legacy tag taken", joined({"c", base64("Ed" + key_id + signature_bytes), comment, line4}), true},
        {"empty comment", joined({"c", line2, "trusted comment: ", line4}), true},
        {"empty untrusted comment", joined({"", line2, comment, line4}), true},
        {"no line feed after the fourth line", joined({"c", line2, comment}) + line4, true},
        {"later lines not read", joined({"c", line2, comment, line4, "not base64 at all", ""}), true},
        {"three lines", joined({"c", line2, comment}), false},
        {"fourth line empty", joined({"c", line2, comment, ""}), false},
        {"prefix without the blank", joined({"c", line2, "trusted comment:x", line4}), false},
        {"prefix capitalised", joined({"c", line2, "Trusted comment: x", line4}), false},
        {"no prefix", joined({"c", line2, "version:1.2.3", line4}), false},
        {"73 bytes", joined({"c", base64("ED" + key_id + signature_bytes.substr(1)), comment, line4}), false},
        {"75 bytes", joined({"c", base64("ED" + key_id + signature_bytes + "x"), comment, line4}), false},
        {"63-byte global signature", joined({"c", line2, comment, base64(global_bytes.substr(1))}), false},
        {"blank after line 2", joined({"c", line2 + " ", comment, line4}), false},
        {"tab before line 4", joined({"c", line2, comment, "\t" + line4}), false},
        {"lines swapped", joined({"c", comment, line2, line4}), false},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_signature(c.text).has_value(), c.accepted) << c.name;
}

// comment is the trusted comment text after its prefix, version the release version it is compared
// with, matches the result version_matches must give.
struct VersionCase {
    const char* comment;
    const char* version;
    bool matches;
};

// The version rule: the first TAB-separated "version:" field, "v" prefixes dropped, Semantic Versioning
// equality including pre-release and build metadata, and byte equality for anything that is no version.
const VersionCase version_cases[] = {
    {"version:1.2.3", "1.2.3", true},
    {"channel:beta\tbuild:7\tversion:1.2.3", "1.2.3", true},
    {"channel:beta\tversion:1.2.3\tbuild:7", "1.2.3", true},
    {"version:1.2.3\t", "1.2.3", true},
    {"\tversion:1.2.3", "1.2.3", true},
    {"version:1.2.4", "1.2.3", false},
    {"version:2.2.3", "1.2.3", false},
    {"version:1.3.3", "1.2.3", false},
    // A "v" on either side, or several.
    {"version:v1.2.3", "1.2.3", true},
    {"version:1.2.3", "v1.2.3", true},
    {"version:vv1.2.3", "v1.2.3", true},
    {"version:V1.2.3", "1.2.3", false},
    // Spaces do not separate fields.
    {"version:1.2.3 build:7", "1.2.3", false},
    {"channel:beta version:1.2.3 build:7", "1.2.3", false},
    {"version: 1.2.3", "1.2.3", false},
    {" version:1.2.3", "1.2.3", false},
    // Pre-release and build metadata must be equal too.
    {"version:1.2.3-beta.1", "1.2.3-beta.1", true},
    {"version:1.2.3-beta.1", "1.2.3", false},
    {"version:1.2.3", "1.2.3-beta.1", false},
    {"version:1.2.3-beta.1", "1.2.3-beta.2", false},
    {"version:1.2.3+7", "1.2.3", false},
    {"version:1.2.3+7", "1.2.3+7", true},
    {"version:1.2.3+7", "1.2.3+8", false},
    {"version:1.2.3-rc.1+7", "v1.2.3-rc.1+7", true},
    // Only the first "version:" field counts.
    {"version:1.2.3\tversion:9.9.9", "1.2.3", true},
    {"version:1.2.3\tversion:9.9.9", "9.9.9", false},
    {"channel:beta\tversion:9.9.9\tversion:1.2.3", "1.2.3", false},
    // The field name is exact bytes.
    {"Version:1.2.3", "1.2.3", false},
    {"xversion:1.2.3", "1.2.3", false},
    {"version=1.2.3", "1.2.3", false},
    {"channel:beta\tbuild:7", "1.2.3", false},
    {"", "1.2.3", false},
    // When either side is no version, the texts before dropping "v" must be the same bytes.
    {"version:nightly", "nightly", true},
    {"version:nightly", "Nightly", false},
    {"version:v1.2", "v1.2", true},
    {"version:v1.2", "1.2", false},
    {"version:01.2.3", "1.2.3", false},
    {"version:1.2.3", "01.2.3", false},
    {"version:", "", true},
    {"version:v", "", false},
};

TEST(VersionRule, Table) {
    for (const auto& c : version_cases) {
        EXPECT_EQ(version_matches(c.comment, c.version), c.matches)
            << "comment \"" << c.comment << "\", version \"" << c.version << "\"";
    }
}

TEST(VersionRule, TrustedVersionIsTheFirstVersionField) {
    // The value is returned as written, "v" included, and only the first field is taken.
    EXPECT_EQ(trusted_version("channel:beta\tversion:v1.2.3\tversion:2.0.0"), "v1.2.3");
    // An empty field gives an empty string, unlike having no field at all.
    EXPECT_EQ(trusted_version("version:"), "");
    // A space does not split fields, so no field starts with "version:" and there is no value.
    EXPECT_EQ(trusted_version("channel:beta version:1.2.3"), std::nullopt);
}

}  // namespace

}  // namespace norveth
