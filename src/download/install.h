// The install run: download the release's installer into a private folder, prove it authentic, run it,
// remove the folder and report once. The parts here are the ones that need no Windows.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "window/records.h"

namespace norveth {

inline constexpr std::uint64_t MAX_INSTALLER_BYTES = 536870912;  // 512 MiB, inclusive
inline constexpr std::size_t CHUNK_SIZE = 65536;
inline constexpr std::string_view INSTALL_FOLDER_PREFIX = "NorvethSetup-";
inline constexpr std::string_view INSTALLER_FILE_NAME = "NorvethInstaller.exe";
inline constexpr std::string_view INSTALLER_PARAMETERS = "/S /R";

// "NorvethSetup-" and the hash as 16 lowercase hexadecimal digits.
[[nodiscard]] std::string install_folder_name(std::uint64_t hash);

// The folder name's hash: SipHash-1-3 of the process id as 4 little-endian bytes.
[[nodiscard]] std::uint64_t install_folder_hash(std::uint32_t process_id,
                                                const std::array<unsigned char, 16>& key);

// Adds a read to the running count, saturating. False when the count now exceeds MAX_INSTALLER_BYTES:
// the read must not be written.
[[nodiscard]] bool count_received(std::uint64_t& count, std::size_t bytes);

// Why a run, or the check tool's download, stopped: the outcome the window gets, and for the check tool
// the step and a precise reason.
struct RunFailure {
    InstallOutcome outcome;
    std::string step;    // "folder", "download", "signature", "publisher", "launch", "installer"
    std::string reason;  // one line
};

// Points at which tests step into a run. Production runs leave every member empty.
struct InstallHooks {
    std::optional<std::array<unsigned char, 16>> folder_key;  // in place of the random key
    std::function<void(const std::string& folder)> folder_created;
    std::function<void()> downloaded;  // after the last chunk, before the swap to Verifying
    std::function<void()> verified;    // after the publisher check, before the swap to Installing
};

}  // namespace norveth
