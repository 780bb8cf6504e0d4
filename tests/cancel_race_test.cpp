// A cancel that races with the install run's next step is never lost: either the window's swap lands
// first and the run ends cancelled, or the run's swap lands first and the window's then fails or cancels
// the following step. Run under ThreadSanitizer by the native-tsan build.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "window/model.h"

namespace norveth {

namespace {

enum class RunEnd { Cancelled, Launched };

// The install run's side, as the download, verification and launch steps take it.
RunEnd run_steps(InstallProgress& progress, int chunks) {
    for (int i = 0; i < chunks; ++i) {
        if (progress.cancel_requested()) return RunEnd::Cancelled;
        progress.downloaded.fetch_add(65536);
    }
    if (!progress.advance(InstallPhase::Downloading, InstallPhase::Verifying)) return RunEnd::Cancelled;
    if (!progress.advance(InstallPhase::Verifying, InstallPhase::Installing)) return RunEnd::Cancelled;
    return RunEnd::Launched;
}

TEST(CancelRace, NoCancelIsEverLost) {
    constexpr int rounds = 4000;
    int cancelled = 0;
    int refused = 0;
    for (int round = 0; round < rounds; ++round) {
        WindowModel model;
        (void)handle_event(model, ManifestReady{{"1.0.0", "https://localhost/installers/a.exe", "c2ln"}});
        auto start = std::get<command::StartInstall>(activate(model, Element::PrimaryButton));

        std::atomic<bool> go{false};
        RunEnd end{};
        std::thread worker([&, progress = start.progress, chunks = round % 4] {
            while (!go.load()) {
            }
            end = run_steps(*progress, chunks);
        });
        go.store(true);
        if (round % 2 == 1) std::this_thread::yield();  // vary who gets there first
        const WindowCommand command = cancel_or_close(model);
        worker.join();

        const auto phase = start.progress->phase.load();
        if (std::holds_alternative<command::CloseAfterCancel>(command)) {
            ++cancelled;
            EXPECT_EQ(end, RunEnd::Cancelled) << "round " << round;
            EXPECT_EQ(phase, InstallPhase::Cancelling);
        } else {
            ++refused;
            ASSERT_TRUE(std::holds_alternative<command::Nothing>(command));
            EXPECT_EQ(end, RunEnd::Launched) << "round " << round;
            EXPECT_EQ(phase, InstallPhase::Installing);
        }
    }
    // Both orders occur, or the race was not exercised.
    RecordProperty("cancelled", cancelled);
    RecordProperty("refused", refused);
    EXPECT_GT(cancelled, 0);
}

}  // namespace

}  // namespace norveth
