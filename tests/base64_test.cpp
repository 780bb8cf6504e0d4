/*
 * Checks decode_base64_text against a table of inputs, then the plain decode_base64. The text
 * decoder accepts only the padded standard alphabet with no leftover bits set. It removes white
 * space, Unicode spaces included, only before and after the data, and it rejects decoded bytes
 * that are not valid UTF-8. The raw decoder takes any decoded bytes but rejects even one space or
 * line end around its input.
 */
#include "verify/base64.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace norveth {

namespace {

// One input and what it must decode to; the name is streamed into a failure so the failing row can
// be found.
struct Case {
    const char* name;
    std::string input;
    std::optional<std::string> decoded;  // nothing: rejected
};

// RFC 4648's own examples, then every way a text can fail to be the one strict form.
const Case cases[] = {
    {"empty", "", ""},
    {"rfc f", "Zg==", "f"},
    {"rfc fo", "Zm8=", "fo"},
    {"rfc foo", "Zm9v", "foo"},
    {"rfc foob", "Zm9vYg==", "foob"},
    {"rfc fooba", "Zm9vYmE=", "fooba"},
    {"rfc foobar", "Zm9vYmFy", "foobar"},
    {"plus", "Pj4+", ">>>"},
    {"slash", "Pz8/", "???"},
    {"leading spaces and line ends", " \t\r\nZm9v", "foo"},
    {"trailing line end", "Zm9vYmFy\n", "foobar"},
    {"unicode white space around", "\u3000\u00a0Zm9v\u2029\u0085", "foo"},
    {"only white space", " \n ", ""},
    {"missing padding of two", "Zg", std::nullopt},
    {"missing padding of one", "Zm8", std::nullopt},
    {"half the padding", "Zg=", std::nullopt},
    {"padding where none is due", "Zm9v====", std::nullopt},
    {"data after padding", "Zg==Zm9v", std::nullopt},
    {"padding in the middle", "Z=9v", std::nullopt},
    {"padding only", "====", std::nullopt},
    {"leftover bits set, two characters", "Zh==", std::nullopt},
    {"leftover bits set, three characters", "Zm9=", std::nullopt},
    {"line break inside", "Zm9v\nYmFy", std::nullopt},
    {"space inside", "Zm9v YmFy", std::nullopt},
    {"url-safe alphabet", "-_-_", std::nullopt},
    {"one character", "Z", std::nullopt},
    {"five characters", "Zm9vY", std::nullopt},
    {"NUL after", std::string("Zm9v\0", 5), std::nullopt},
    {"byte 0x9f in place of a character", "Pz8\x9f", std::nullopt},
    {"byte 0xff in place of a character", "\xffz8/", std::nullopt},
    {"not UTF-8 (0xff)", "/w==", std::nullopt},
    {"overlong UTF-8 (C0 80)", "wIA=", std::nullopt},
    {"UTF-8 text", "w6k=", "\xc3\xa9"},
};

// EXPECT_EQ compares optionals, so a rejection must be std::nullopt and an empty result must be an
// engaged empty string, as in "empty" and "only white space".
TEST(Base64Text, Table) {
    for (const auto& c : cases) {
        EXPECT_EQ(decode_base64_text(c.input), c.decoded) << c.name;
    }
}

// The raw decoder takes any bytes but trims nothing: minisign's base64 lines must stand alone.
TEST(Base64, BytesAndNoTrimming) {
    // "/" is 63 and "w" is 48: 111111 110000 gives the byte 0xff with four zero bits left over, a
    // byte the text decoder refuses as UTF-8.
    EXPECT_EQ(decode_base64("/w=="), std::string("\xff"));
    // 62, 63, 62, 63 give the bits 111110 111111 111110 111111, regrouped as the bytes 0xfb 0xff
    // 0xbf.
    EXPECT_EQ(decode_base64("+/+/"), std::string("\xfb\xff\xbf"));
    // Three characters carry 18 bits, which is two zero bytes plus two zero leftover bits, so the
    // padding is legal.
    EXPECT_EQ(decode_base64("AAA="), std::string(2, '\0'));
    // A leading space and a trailing carriage return each make the raw decoder fail outright.
    EXPECT_EQ(decode_base64(" Zm9v"), std::nullopt);
    EXPECT_EQ(decode_base64("Zm9v\r"), std::nullopt);
}

}  // namespace

}  // namespace norveth
