/*
 * Drives parse_check_args through a table of argument lists, each paired with the origin, download
 * flag and public key it should yield, or with a null origin when the list must be refused as a
 * UsageError. The defaults passed to every parse are what a list keeps when it names no such
 * option. --help is checked on its own because it yields CheckHelp rather than options.
 */
#include "download/check_args.h"

#include <gtest/gtest.h>

#include <vector>

namespace norveth {

namespace {

// Defaults handed to every parse; a case that names no --origin or --public-key expects exactly
// these back.
constexpr std::string_view default_origin = "https://releases.example";
constexpr std::string_view default_key = "UldRa2V5";

TEST(CheckArgs, ParsesOptionsOrRefusesThem) {
    using Args = std::vector<std::string>;
    struct Case {
        const char* name;
        Args args;
        const char* origin;  // nullptr: a usage error
        bool download;
        const char* key;
    };
    const Case cases[] = {
        {"no arguments", {}, "https://releases.example", false, "UldRa2V5"},
        {"origin", {"--origin", "https://localhost:1234"}, "https://localhost:1234", false, "UldRa2V5"},
        {"origin with =", {"--origin=https://localhost:1234/"}, "https://localhost:1234", false, "UldRa2V5"},
        {"trailing slashes dropped", {"--origin", "https://h//"}, "https://h", false, "UldRa2V5"},
        {"download", {"--download"}, "https://releases.example", true, "UldRa2V5"},
        {"any order", {"--public-key", "K", "--download", "--origin=https://h"}, "https://h", true, "K"},
        {"key with =", {"--download", "--public-key=K=="}, "https://releases.example", true, "K=="},
        {"key without download", {"--public-key", "K"}, nullptr, false, ""},
        {"download twice", {"--download", "--download"}, nullptr, false, ""},
        {"origin twice", {"--origin", "a", "--origin", "b"}, nullptr, false, ""},
        {"origin without value", {"--origin"}, nullptr, false, ""},
        {"empty origin", {"--origin="}, nullptr, false, ""},
        {"unknown option", {"--verbose"}, nullptr, false, ""},
        {"stray word", {"https://h"}, nullptr, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = parse_check_args(c.args, default_origin, default_key);
        // A refused list carries no options, so the download and key fields of those rows are
        // never compared.
        if (c.origin == nullptr) {
            EXPECT_TRUE(std::holds_alternative<UsageError>(parsed));
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<CheckOptions>(parsed));
        const auto& options = std::get<CheckOptions>(parsed);
        EXPECT_EQ(options.origin, c.origin);
        EXPECT_EQ(options.download, c.download);
        EXPECT_EQ(options.public_key, c.key);
    }
    EXPECT_TRUE(std::holds_alternative<CheckHelp>(parse_check_args(Args{"--help"}, default_origin, default_key)));
}

}  // namespace

}  // namespace norveth
