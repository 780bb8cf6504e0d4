#include "download/check_args.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr std::string_view default_origin = "https://releases.example";

TEST(CheckArgs, ParsesOptionsOrRefusesThem) {
    using Args = std::vector<std::string>;
    struct Case {
        const char* name;
        Args args;
        const char* origin;  // nullptr: a usage error
    };
    const Case cases[] = {
        {"no arguments", {}, "https://releases.example"},
        {"origin", {"--origin", "https://localhost:1234"}, "https://localhost:1234"},
        {"origin with =", {"--origin=https://localhost:1234/"}, "https://localhost:1234"},
        {"trailing slashes dropped", {"--origin", "https://h//"}, "https://h"},
        {"origin twice", {"--origin", "a", "--origin", "b"}, nullptr},
        {"origin without value", {"--origin"}, nullptr},
        {"empty origin", {"--origin="}, nullptr},
        {"unknown option", {"--verbose"}, nullptr},
        {"stray word", {"https://h"}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = parse_check_args(c.args, default_origin);
        if (c.origin == nullptr) {
            EXPECT_TRUE(std::holds_alternative<UsageError>(parsed));
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<CheckOptions>(parsed));
        EXPECT_EQ(std::get<CheckOptions>(parsed).origin, c.origin);
    }
    EXPECT_TRUE(std::holds_alternative<CheckHelp>(parse_check_args(Args{"--help"}, default_origin)));
}

}  // namespace
