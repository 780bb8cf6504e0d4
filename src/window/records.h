// The records that pass between the worker threads and the window: what a worker reports, what the
// window shares with an install run, and what a window transition asks the shell to do.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

namespace norveth {

// A validated release. Only the manifest reader makes one; everyone else keeps a copy or the moved value.
struct ReleaseInfo {
    std::string version;        // canonical, at most 64 ASCII characters, never beginning with "v"
    std::string installer_url;  // begins with the installer prefix of the release origin
    std::string signature;      // the installer's signature text, trimmed, never empty

    friend bool operator==(const ReleaseInfo&, const ReleaseInfo&) = default;
};

// Why a setup attempt failed. The value is also the index of the kind's message.
enum class SetupError : std::uint8_t {
    ConnectFailed = 0,
    DownloadFailed = 1,
    SignatureRejected = 2,
    PublisherRejected = 3,
    LaunchFailed = 4,
    InstallerFailed = 5,
};

// The sentence the failed screen shows for a kind.
[[nodiscard]] std::string_view error_message(SetupError kind);

// How an install run ended: 0 to 5 are the failures, in one numbering with SetupError.
enum class InstallOutcome : std::uint8_t {
    Cancelled = 6,  // the window asked to cancel, or the user declined the installer's elevation prompt
    Installed = 7,  // the installer ran and exited with 0
};

[[nodiscard]] constexpr InstallOutcome failed_outcome(SetupError kind) {
    return static_cast<InstallOutcome>(kind);
}

[[nodiscard]] constexpr bool is_failure(InstallOutcome outcome) {
    return static_cast<std::uint8_t>(outcome) < static_cast<std::uint8_t>(InstallOutcome::Cancelled);
}

// The kind a failed outcome carries; meaningless for Cancelled and Installed.
[[nodiscard]] constexpr SetupError failure_of(InstallOutcome outcome) {
    return static_cast<SetupError>(outcome);
}

enum class InstallPhase : std::uint8_t {
    Downloading = 0,
    Verifying = 1,
    Installing = 2,  // the installer is being started or runs: no cancel from here on
    Cancelling = 3,  // set by the window only
};

// Shared by the window and one install run. The worker stores the figures; the phase moves only by
// compare-and-swap, so that a cancel and the worker's next step can never both succeed.
struct InstallProgress {
    std::atomic<std::uint64_t> downloaded{0};  // bytes written completely so far
    std::atomic<std::uint64_t> total{0};       // size announced by the server, 0 when none
    std::atomic<InstallPhase> phase{InstallPhase::Downloading};

    // Worker side: moves `from` to `to`. False means the window cancelled first: the run must end
    // with Cancelled.
    [[nodiscard]] bool advance(InstallPhase from, InstallPhase to) {
        return phase.compare_exchange_strong(from, to);
    }

    // Worker side, before each read of the download.
    [[nodiscard]] bool cancel_requested() const { return phase.load() == InstallPhase::Cancelling; }

    // Window side: true when the phase is now Cancelling, false when the installer already runs.
    [[nodiscard]] bool request_cancel() {
        InstallPhase seen = phase.load();
        do {
            if (seen == InstallPhase::Installing) return false;
        } while (!phase.compare_exchange_weak(seen, InstallPhase::Cancelling));
        return true;
    }
};

using ProgressHandle = std::shared_ptr<InstallProgress>;

// What a worker reports, once, at its end.
struct ManifestReady {
    ReleaseInfo release;
};
struct ManifestFailed {
    SetupError kind;
};
struct InstallFinished {
    InstallOutcome outcome;
};
using SetupEvent = std::variant<ManifestReady, ManifestFailed, InstallFinished>;

// What a window transition asks the shell to do.
namespace command {
struct Nothing {};
struct FetchManifest {};
struct StartInstall {
    ReleaseInfo release;
    ProgressHandle progress;
};
struct OpenLink {
    std::string_view url;  // a constant of the build
};
struct Close {};
struct CloseAfterCancel {};
}  // namespace command

using WindowCommand = std::variant<command::Nothing, command::FetchManifest, command::StartInstall,
                                   command::OpenLink, command::Close, command::CloseAfterCancel>;

}  // namespace norveth
