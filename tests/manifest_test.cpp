/*
 * Tests read_release_manifest, which parses a release manifest and checks its installer URL
 * against a prefix, returning a ReleaseInfo or a ManifestError. Most cases come from a JSON table
 * loaded at run time into Case rows, each compared through verdict, which renders either outcome
 * as one line. A few hand-built documents check how version and signature are trimmed, the prefix
 * check, the endpoints derived from an origin, and that describe gives each fault distinct text.
 */
#include "download/manifest.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <charconv>
#include <set>
#include <string>
#include <vector>

#include "test_files.h"

namespace norveth {

namespace {

// The prefix release_endpoints derives for the local test origin, as ReleaseEndpoints checks
// below.
constexpr std::string_view prefix = "https://localhost:8443/installers/";

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    // The search resumes after the inserted text, so text inside the replacement itself is not
    // replaced again.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

std::string verdict(const std::variant<ReleaseInfo, ManifestError>& result) {
    if (const auto* error = std::get_if<ManifestError>(&result)) return "FAIL manifest: " + describe(*error);
    const auto& release = std::get<ReleaseInfo>(result);
    return "OK " + release.version + " " + release.installer_url;
}

// tests/manifest_cases.json is an array of rows {"name", "document" or "document_hex", optional "pad_to",
// "verdict"}. "{prefix}" in a document or verdict stands for the installer URL prefix; "document_hex" holds
// bytes that a JSON string cannot (it is decoded first, then {prefix} is replaced); "pad_to" appends
// spaces up to that many bytes, counted after the replacement. The verdict is "OK <version> <installer
// URL>" or "FAIL manifest: " followed by the fault's describe() text.
//
// One row, with {prefix} replaced and the padding applied.
struct Case {
    std::string name;
    std::string document;
    std::string verdict;
};

std::string text_member(const nlohmann::json& row, const char* name) {
    const auto member = row.find(name);
    // A missing or non-string member reads as an empty string instead of failing.
    return member != row.end() && member->is_string() ? member->get<std::string>() : std::string();
}

std::string from_hex(std::string_view hex) {
    std::string bytes;
    // Two hex digits make one byte; a trailing odd digit is ignored.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        unsigned value = 0;
        std::from_chars(hex.data() + i, hex.data() + i + 2, value, 16);
        bytes += static_cast<char>(value);
    }
    return bytes;
}

std::vector<Case> load_cases() {
    const std::string path = host_path(NORVETH_MANIFEST_CASES);
    // Parsed without exceptions: a malformed file yields a value that is not an array and is
    // reported as one failure.
    const auto table = nlohmann::json::parse(read_file(path), nullptr, /*allow_exceptions=*/false);
    std::vector<Case> cases;
    if (!table.is_array()) {
        ADD_FAILURE() << "cannot read the table " << path;
        return cases;
    }
    for (const auto& row : table) {
        if (!row.is_object()) {
            ADD_FAILURE() << "a row that is not an object";
            continue;
        }
        Case c{text_member(row, "name"), text_member(row, "document"), text_member(row, "verdict")};
        if (row.contains("document_hex")) c.document = from_hex(text_member(row, "document_hex"));
        c.document = replace_all(c.document, "{prefix}", prefix);
        c.verdict = replace_all(c.verdict, "{prefix}", prefix);
        // Only a non-negative integer pad_to is honoured, and a document already that long is left
        // unchanged.
        if (const auto pad = row.find("pad_to"); pad != row.end() && pad->is_number_unsigned()) {
            const auto size = pad->get<std::size_t>();
            if (c.document.size() < size) c.document.append(size - c.document.size(), ' ');
        }
        cases.push_back(std::move(c));
    }
    return cases;
}

TEST(ManifestCases, EveryDocumentGetsItsVerdict) {
    const std::vector<Case> cases = load_cases();
    // An empty table would let every later loop pass without checking anything.
    ASSERT_FALSE(cases.empty());
    std::set<std::string> names;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(c.name.empty());
        // Each name must be non-empty and unique, since it is what SCOPED_TRACE prints for a
        // failing row.
        EXPECT_TRUE(names.insert(c.name).second) << "name used twice";
        EXPECT_EQ(verdict(read_release_manifest(c.document, prefix)), c.verdict);
    }
}

TEST(ManifestCases, SizeRowsSitOnTheLimit) {
    std::set<std::size_t> sizes;
    for (const Case& c : load_cases()) sizes.insert(c.document.size());
    // The table must hold a document of exactly MAX_MANIFEST_BYTES and one a byte longer, so both
    // sides of the size limit are tried.
    EXPECT_TRUE(sizes.count(MAX_MANIFEST_BYTES));
    EXPECT_TRUE(sizes.count(MAX_MANIFEST_BYTES + 1));
}

std::string manifest(std::string_view version, std::string_view url, std::string_view signature) {
    return R"({"version":")" + std::string(version) + R"(","platforms":{"windows-x86_64-beta":{"url":")" +
           std::string(url) + R"(","signature":")" + std::string(signature) + R"("}}})";
}

TEST(ReadReleaseManifest, FillsTheReleaseInfo) {
    // The URL is kept byte for byte, the version loses its "v"s, the signature its white space.
    const auto result = read_release_manifest(
        manifest("vv2.0.0-rc.1+b.7", "https://localhost:8443/installers/2.0.0//Setup.exe",
                 R"( \t\u00a0c2ln\u3000\r\n)"),
        prefix);
    // On failure the verdict line shows which fault was reported.
    ASSERT_TRUE(std::holds_alternative<ReleaseInfo>(result)) << verdict(result);
    EXPECT_EQ(std::get<ReleaseInfo>(result),
              (ReleaseInfo{"2.0.0-rc.1+b.7", "https://localhost:8443/installers/2.0.0//Setup.exe", "c2ln"}));
}

TEST(ReadReleaseManifest, KeepsInnerWhiteSpaceOfTheSignature) {
    const auto result =
        read_release_manifest(manifest("1.0.0", "https://localhost:8443/installers/a", R"( a\nb )"), prefix);
    ASSERT_TRUE(std::holds_alternative<ReleaseInfo>(result)) << verdict(result);
    // Only the ends are trimmed; the escaped line feed inside stays.
    EXPECT_EQ(std::get<ReleaseInfo>(result).signature, "a\nb");
}

TEST(ReadReleaseManifest, ChecksUrlsAgainstTheGivenPrefix) {
    const std::string other = "https://downloads.example.org/installers/";
    const std::string document = manifest("1.0.0", other + "x.exe", "c2ln");
    // The same document passes with its own prefix and fails with the default one, and the fault
    // text names the field path.
    EXPECT_EQ(verdict(read_release_manifest(document, other)), "OK 1.0.0 " + other + "x.exe");
    EXPECT_EQ(verdict(read_release_manifest(document, prefix)),
              "FAIL manifest: platforms.windows-x86_64-beta.url does not begin with the installer prefix");
}

TEST(ReleaseEndpoints, FollowTheOrigin) {
    const ReleaseEndpoints endpoints = release_endpoints("https://localhost:8443");
    EXPECT_EQ(endpoints.manifest_url, "https://localhost:8443/windows-x86_64-beta/latest.json");
    EXPECT_EQ(endpoints.installer_url_prefix, prefix);
}

TEST(Describe, GivesEveryFaultItsOwnLine) {
    std::set<std::string> texts;
    // Steps through the underlying integers from TooLarge to EmptySignature, covering every
    // enumerator valued between those two.
    for (auto fault = ManifestFault::TooLarge; fault <= ManifestFault::EmptySignature;
         fault = static_cast<ManifestFault>(static_cast<int>(fault) + 1)) {
        const std::string text = describe({fault, "m"});
        SCOPED_TRACE(text);
        EXPECT_FALSE(text.empty());
        EXPECT_EQ(text.find('\n'), std::string::npos);
        EXPECT_EQ(text.find("unknown"), std::string::npos);
        EXPECT_TRUE(texts.insert(text).second) << "two faults read the same";
    }
}

}  // namespace

}  // namespace norveth
