#include "verify/unicode.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace norveth {

namespace {

std::string utf8(char32_t c) {
    const auto byte = [](std::uint32_t bits) { return static_cast<char>(bits); };
    const auto u = static_cast<std::uint32_t>(c);
    if (u < 0x80) return {byte(u)};
    if (u < 0x800) return {byte(0xC0 | (u >> 6)), byte(0x80 | (u & 0x3F))};
    if (u < 0x10000) return {byte(0xE0 | (u >> 12)), byte(0x80 | ((u >> 6) & 0x3F)), byte(0x80 | (u & 0x3F))};
    return {byte(0xF0 | (u >> 18)), byte(0x80 | ((u >> 12) & 0x3F)), byte(0x80 | ((u >> 6) & 0x3F)),
            byte(0x80 | (u & 0x3F))};
}

// Every character with the White_Space property.
constexpr char32_t white_space[] = {
    0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,   0x1680,
    0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
    0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000,
};

// Characters that look like white space, or are treated as such elsewhere, but lack the property.
constexpr char32_t not_white_space[] = {
    0x00,    // NUL
    0x1C,    // the information separators, which some libraries call spaces
    0x1F,
    0x180E,  // MONGOLIAN VOWEL SEPARATOR, no longer a space since Unicode 6.3
    0x200B,  // ZERO WIDTH SPACE
    0x2060,  // WORD JOINER
    0xFEFF,  // ZERO WIDTH NO-BREAK SPACE, the byte-order mark
    0x3164,  // HANGUL FILLER
};

TEST(TrimWhiteSpace, RemovesEveryWhiteSpaceCharacterFromBothEnds) {
    for (const char32_t c : white_space) {
        SCOPED_TRACE(static_cast<std::uint32_t>(c));
        const std::string space = utf8(c);
        EXPECT_EQ(trim_white_space(space + "a b" + space), "a b");
        EXPECT_EQ(trim_white_space(space + space + "x"), "x");
        EXPECT_EQ(trim_white_space("x" + space + space), "x");
        EXPECT_EQ(trim_white_space(space), "");
    }
    std::string all;
    for (const char32_t c : white_space) all += utf8(c);
    EXPECT_EQ(trim_white_space(all + "sig\xC3\xA9" + all), "sig\xC3\xA9");
    EXPECT_EQ(trim_white_space(all), "");
    EXPECT_EQ(trim_white_space(""), "");
}

TEST(TrimWhiteSpace, KeepsOtherCharactersAndInnerSpace) {
    for (const char32_t c : not_white_space) {
        SCOPED_TRACE(static_cast<std::uint32_t>(c));
        const std::string kept = utf8(c) + "a" + utf8(c);
        EXPECT_EQ(trim_white_space(" " + kept + " "), kept);
    }
    EXPECT_EQ(trim_white_space(" a \t\xE3\x80\x80 b\n"), "a \t\xE3\x80\x80 b");
}

TEST(TrimWhiteSpace, InvalidBytesAreNeverWhiteSpace) {
    // Broken pieces of U+00A0 and U+3000, and a stray continuation byte.
    EXPECT_EQ(trim_white_space("\xA0x\xC2"), "\xA0x\xC2");
    EXPECT_EQ(trim_white_space("\x80\x80x\xE3\x80"), "\x80\x80x\xE3\x80");
    EXPECT_EQ(trim_white_space(" \xFFx\xA0 "), "\xFFx\xA0");
}

TEST(TrimWhiteSpace, ReturnsAViewIntoItsArgument) {
    const std::string text = "  abc  ";
    const std::string_view trimmed = trim_white_space(text);
    EXPECT_EQ(trimmed.data(), text.data() + 2);
    EXPECT_EQ(trimmed.size(), 3U);
}

TEST(Utf8, AcceptsEveryScalarValueAndRejectsSurrogates) {
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        const bool surrogate = c >= 0xD800 && c <= 0xDFFF;
        if (is_valid_utf8(utf8(c)) == surrogate) {
            ADD_FAILURE() << "code point " << static_cast<std::uint32_t>(c);
            return;
        }
    }
}

TEST(Utf8, RejectsMalformedSequences) {
    constexpr const char* malformed[] = {
        "\x80",              // continuation without a lead
        "\xBF",
        "\xC0\x80",          // overlong NUL
        "\xC1\xBF",          // overlong U+007F
        "\xE0\x80\x80",      // overlong NUL
        "\xE0\x9F\xBF",      // overlong U+07FF
        "\xED\xA0\x80",      // U+D800
        "\xED\xBF\xBF",      // U+DFFF
        "\xF0\x80\x80\x80",  // overlong NUL
        "\xF0\x8F\xBF\xBF",  // overlong U+FFFF
        "\xF4\x90\x80\x80",  // U+110000
        "\xF5\x80\x80\x80",
        "\xF8\x88\x80\x80\x80",
        "\xFE",
        "\xFF",
        "\xC3",              // cut short
        "\xE2\x82",
        "\xF0\x9F\x98",
        "\xE2\x28\xA1",      // second byte not a continuation
        "\xE2\x82\x28",      // third byte not a continuation
        "a\xC3(",
        "\xC3\xA9\xA9",      // one continuation too many
    };
    for (const std::string bytes : malformed) {
        SCOPED_TRACE(testing::PrintToString(bytes));
        EXPECT_FALSE(is_valid_utf8(bytes));
        EXPECT_FALSE(is_valid_utf8("ok " + bytes + " ok"));
    }
}

TEST(Utf8, AcceptsBoundaryCharactersAndEmptyText) {
    EXPECT_TRUE(is_valid_utf8(""));
    EXPECT_TRUE(is_valid_utf8(std::string("a\0b", 3)));
    EXPECT_TRUE(is_valid_utf8("\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF"
                              "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"));
}

}  // namespace

}  // namespace norveth
