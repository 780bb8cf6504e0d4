/*
 * Turns the check tool's arguments into options, a help request or a usage error, stopping at the
 * first problem found. Missing origin and key fall back to the given defaults.
 */
#include "download/check_args.h"

#include <optional>

namespace norveth {

std::variant<CheckOptions, CheckHelp, UsageError> parse_check_args(std::span<const std::string> args,
                                                                   std::string_view default_origin,
                                                                   std::string_view default_public_key) {
    std::optional<std::string> origin;
    std::optional<std::string> public_key;
    bool download = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        // Help wins only over arguments after it; an earlier bad argument has already returned an
        // error.
        if (arg == "-h" || arg == "--help") return CheckHelp{};
        if (arg == "--download") {
            if (download) return UsageError{"--download given twice"};
            download = true;
            continue;
        }

        std::string_view name = arg;
        std::optional<std::string> value;
        // Only arguments starting with "--" that contain '=' are split, so "--origin=" yields an
        // empty value, rejected below.
        if (const auto equals = arg.find('='); arg.starts_with("--") && equals != std::string_view::npos) {
            name = arg.substr(0, equals);
            value = std::string(arg.substr(equals + 1));
        }
        // slot points at the optional this name fills, so the duplicate and value checks are
        // shared.
        std::optional<std::string>* slot = name == "--origin"       ? &origin
                                           : name == "--public-key" ? &public_key
                                                                    : nullptr;
        if (slot == nullptr) return UsageError{"unknown argument " + std::string(arg)};
        if (slot->has_value()) return UsageError{std::string(name) + " given twice"};
        if (!value) {
            if (i + 1 == args.size()) return UsageError{std::string(name) + " needs a value"};
            // The next argument is taken as the value even if it looks like an option, e.g.
            // "--origin --download".
            value = args[++i];
        }
        if (value->empty()) return UsageError{std::string(name) + " needs a value"};
        *slot = std::move(value);
    }
    // Checked after the loop, so "--public-key K --download" is accepted too.
    if (public_key && !download) return UsageError{"--public-key needs --download"};

    CheckOptions options{origin.value_or(std::string(default_origin)), download,
                         public_key.value_or(std::string(default_public_key))};
    while (options.origin.ends_with('/')) options.origin.pop_back();
    return options;
}

}  // namespace norveth
