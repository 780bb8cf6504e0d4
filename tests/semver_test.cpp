/*
 * Tests parse_semver and render against tables of version strings. Every valid string must parse
 * and render back to exactly the same text, so identifiers keep their spelling, including leading
 * zeros in build parts. The invalid strings cover the published grammar's rejections, numbers
 * beyond 64 bits, and this parser's stricter rules on prefixes, white space, empty parts,
 * non-ASCII text and embedded NULs. Further tests check the split into three numbers and two
 * identifier lists, overflow at the 64-bit limit, and rendering of each part.
 */
#include "verify/semver.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace norveth {

namespace {

// Valid versions, mostly the published examples of Semantic Versioning 2.0.0.
constexpr const char* valid_versions[] = {
    "0.0.4",
    "1.2.3",
    "10.20.30",
    "1.1.2-prerelease+meta",
    "1.1.2+meta",
    "1.1.2+meta-valid",
    "1.0.0-alpha",
    "1.0.0-beta",
    "1.0.0-alpha.beta",
    "1.0.0-alpha.beta.1",
    "1.0.0-alpha.1",
    "1.0.0-alpha0.valid",
    "1.0.0-alpha.0valid",
    "1.0.0-alpha-a.b-c-somethinglong+build.1-aef.1-its-okay",
    "1.0.0-rc.1+build.1",
    "2.0.0-rc.1+build.123",
    "10.2.3-DEV-SNAPSHOT",
    "1.2.3-SNAPSHOT-123",
    "2.0.0+build.1848",
    "2.0.1-alpha.1227",
    "1.0.0-alpha+beta",
    "1.2.3----RC-SNAPSHOT.12.9.1--.12+788",
    "1.2.3----R-S.12.9.1--.12+meta",
    "1.2.3----RC-SNAPSHOT.12.9.1--.12",
    "1.0.0+0.build.1-rc.10000aaa-kk-0.1",
    "1.0.0-0A.is.legal",
    "1.2.3-0",
    "1.2.3-0a",
    "1.2.3+00",                          // build identifiers may have leading zeros
    "1.2.3-99999999999999999999999",     // pre-release numbers have no size limit
    "18446744073709551615.18446744073709551615.18446744073709551615",
};

// Every entry must fail. Leading zeros are refused in numeric pre-release identifiers ("0123",
// "00") but allowed in build identifiers, as "1.2.3+00" above shows.
constexpr const char* invalid_versions[] = {
    "1",
    "1.2",
    "1.2.3-0123",
    "1.2.3-0123.0123",
    "1.1.2+.123",
    "+invalid",
    "-invalid",
    "-invalid+invalid",
    "-invalid.01",
    "alpha",
    "alpha.beta",
    "alpha.beta.1",
    "alpha.1",
    "alpha+beta",
    "alpha_beta",
    "alpha.",
    "alpha..",
    "beta",
    "1.0.0-alpha_beta",
    "-alpha.",
    "1.0.0-alpha..",
    "1.0.0-alpha..1",
    "1.0.0-alpha...1",
    "01.1.1",
    "1.01.1",
    "1.1.01",
    "1.2.3.DEV",
    "1.2-SNAPSHOT",
    "1.2.31.2.3----RC-SNAPSHOT.12.09.1--..12+788",
    "1.2-RC-SNAPSHOT",
    "-1.0.3-gamma+b7718",
    "+justmeta",
    "9.8.7+meta+meta",
    "9.8.7-whatever+meta+meta",
    // Valid by the published grammar, but the numbers do not fit 64 bits.
    "99999999999999999999999.999999999999999999.99999999999999999",
    "18446744073709551616.0.0",
    "0.18446744073709551616.0",
    "0.0.18446744073709551616",
    // Ours: no prefix, no white space, nothing empty.
    "",
    "v1.2.3",
    "V1.2.3",
    " 1.2.3",
    "1.2.3 ",
    "1.2.3\n",
    "1.2.3.4",
    "1..3",
    "1.2.",
    ".1.2.3",
    "1.2.3-",
    "1.2.3+",
    "1.2.3-+b",
    "1.2.3-a+",
    "1.2.3-a.",
    "1.2.3+b..c",
    "1.2.3-00",
    "+1.2.3",
    "1.2.-3",
    "1.2.3-\xC3\xA9",
    "\xEF\xBC\x91.2.3",  // a full-width digit one
};

TEST(SemVer, AcceptsValidVersionsAndRendersThemBack) {
    // Each entry is copied into a std::string, so SCOPED_TRACE names the failing entry and the
    // rendered text is compared as a string.
    for (const std::string text : valid_versions) {
        SCOPED_TRACE(text);
        const auto version = parse_semver(text);
        ASSERT_TRUE(version.has_value());
        EXPECT_EQ(render(*version), text);
    }
}

TEST(SemVer, RejectsInvalidVersions) {
    for (const std::string text : invalid_versions) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parse_semver(text).has_value());
    }
    // The length is passed so that the NUL becomes part of the string. Without it the constructor
    // would stop at the NUL and test "1.2.3", which is valid.
    EXPECT_FALSE(parse_semver(std::string("1.2.3\0", 6)).has_value());
    EXPECT_FALSE(parse_semver(std::string("1.2.3-a\0b", 9)).has_value());
}

TEST(SemVer, SplitsIntoNumbersAndIdentifiers) {
    const auto version = parse_semver("1.0.2-alpha.1.x-y+build.05.sha-9f");
    ASSERT_TRUE(version.has_value());
    // Numeric identifiers such as "1" and "05" stay strings, so the build part keeps its leading
    // zero.
    EXPECT_EQ(*version, (SemVer{1, 0, 2, {"alpha", "1", "x-y"}, {"build", "05", "sha-9f"}}));

    // A "-" after the "+" belongs to the build part.
    EXPECT_EQ(parse_semver("1.2.3+b-1"), (SemVer{1, 2, 3, {}, {"b-1"}}));
    // A "-" inside a pre-release identifier stays part of it; only the first "-" after the patch
    // number starts the pre-release part.
    EXPECT_EQ(parse_semver("1.2.3-a-1+b"), (SemVer{1, 2, 3, {"a-1"}, {"b"}}));
}

TEST(SemVer, ReadsTheWholeUnsigned64BitRange) {
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    EXPECT_EQ(parse_semver("0.0.0"), (SemVer{0, 0, 0, {}, {}}));
    EXPECT_EQ(parse_semver("18446744073709551615.0.18446744073709551614"), (SemVer{max, 0, max - 1, {}, {}}));
    // This is the maximum plus 5. After "1844674407370955162", one more digit multiplies past the
    // limit, so overflow must be caught at each digit step.
    EXPECT_FALSE(parse_semver("18446744073709551620.0.0"));  // wraps past the limit in the last digit
    // 2^65 - 1 taken modulo 2^64 is 18446744073709551615, the maximum itself. A check made only on
    // the final value would accept it.
    EXPECT_FALSE(parse_semver("36893488147419103231.0.0"));  // 2^65 - 1: wraps to a plausible value
}

TEST(SemVer, RendersEveryPart) {
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    EXPECT_EQ(render(SemVer{max, max, max, {}, {}}),
              "18446744073709551615.18446744073709551615.18446744073709551615");
    // Identifiers are joined with ".", the pre-release part follows "-", the build part follows
    // "+", and an empty list adds nothing.
    EXPECT_EQ(render(SemVer{1, 2, 3, {"rc", "1"}, {}}), "1.2.3-rc.1");
    EXPECT_EQ(render(SemVer{1, 2, 3, {}, {"7"}}), "1.2.3+7");
    EXPECT_EQ(render(SemVer{0, 10, 0, {"b"}, {"x", "y"}}), "0.10.0-b+x.y");
}

}  // namespace

}  // namespace norveth
