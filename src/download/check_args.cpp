#include "download/check_args.h"

#include <optional>

std::variant<CheckOptions, CheckHelp, UsageError> parse_check_args(std::span<const std::string> args,
                                                                   std::string_view default_origin) {
    std::optional<std::string> origin;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view arg = args[i];
        if (arg == "-h" || arg == "--help") return CheckHelp{};

        std::string_view name = arg;
        std::optional<std::string> value;
        if (const auto equals = arg.find('='); arg.starts_with("--") && equals != std::string_view::npos) {
            name = arg.substr(0, equals);
            value = std::string(arg.substr(equals + 1));
        }
        if (name != "--origin") return UsageError{"unknown argument " + std::string(arg)};
        if (origin) return UsageError{"--origin given twice"};
        if (!value) {
            if (i + 1 == args.size()) return UsageError{"--origin needs a value"};
            value = args[++i];
        }
        if (value->empty()) return UsageError{"--origin needs a value"};
        origin = std::move(value);
    }

    CheckOptions options{origin.value_or(std::string(default_origin))};
    while (options.origin.ends_with('/')) options.origin.pop_back();
    return options;
}
