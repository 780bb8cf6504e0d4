// The command line of NorvethSetupCheck.exe, the release engineers' check of a published release.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace norveth {

inline constexpr std::string_view CHECK_USAGE =
    "usage: NorvethSetupCheck.exe [--origin ORIGIN] [--download [--public-key KEY]]";

struct CheckOptions {
    std::string origin;      // without a trailing slash
    bool download = false;   // also download and verify the installer
    std::string public_key;  // base64 of the minisign public key file
};

struct CheckHelp {};
struct UsageError {
    std::string message;
};

// Options may come in any order, each at most once, as "--name VALUE" or "--name=VALUE".
[[nodiscard]] std::variant<CheckOptions, CheckHelp, UsageError> parse_check_args(
    std::span<const std::string> args, std::string_view default_origin, std::string_view default_public_key);

}  // namespace norveth
