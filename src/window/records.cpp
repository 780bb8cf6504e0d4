/*
 * Maps each SetupError to the sentence its failed screen shows, by indexing a fixed table with the
 * enum's underlying value.
 */
#include "window/records.h"

#include <array>

namespace norveth {

std::string_view error_message(SetupError kind) {
    static constexpr std::array<std::string_view, 6> messages{
        "Could not connect to Norveth. Check your internet connection and try again.",
        "The download did not finish. Check your internet connection and try again.",
        "The download failed its signature check and was deleted.",
        "Windows could not confirm the download's publisher, so it was deleted.",
        "The installer could not be started.",
        "The installer stopped before Norveth was installed.",
    };
    const auto index = static_cast<std::size_t>(kind);
    // Any value past the table's six entries, which a cast can produce, gets an empty view instead
    // of a read past the end; InstallerFailed, 5, gets the last sentence.
    return index < messages.size() ? messages[index] : std::string_view{};
}

}  // namespace norveth
