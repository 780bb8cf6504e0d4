// The window's cancel against the install run's advance to Installing, the one step a cancel can no
// longer undo: either the window's swap lands first and the advance fails, or the advance lands first and
// the window refuses the cancel. Run under ThreadSanitizer by the native-tsan build; the whole run's side,
// with the real download and launch, races the same way in install_test.cpp.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "window/model.h"

namespace norveth {

namespace {

TEST(CancelRace, NoCancelIsEverLost) {
    constexpr int rounds = 4000;
    int cancelled = 0;
    int refused = 0;
    for (int round = 0; round < rounds; ++round) {
        WindowModel model;
        (void)handle_event(model, ManifestReady{{"1.0.0", "https://localhost/installers/a.exe", "c2ln"}});
        auto start = std::get<command::StartInstall>(activate(model, Element::PrimaryButton));
        ASSERT_TRUE(start.progress->advance(InstallPhase::Downloading, InstallPhase::Verifying));

        // Every third round the run's side goes first for sure, every third the window's; the rest race.
        const int lead = round % 3;
        std::atomic<bool> go{false};
        bool launched = false;
        std::thread worker([&, progress = start.progress] {
            while (!go.load()) {
            }
            for (int spins = 0; lead == 1 && spins < 1000000; ++spins) {
                if (progress->phase.load() == InstallPhase::Cancelling) break;
                std::this_thread::yield();
            }
            launched = progress->advance(InstallPhase::Verifying, InstallPhase::Installing);
        });
        if (lead == 0) {
            go.store(true);
            for (int spins = 0; spins < 1000000; ++spins) {
                if (start.progress->phase.load() != InstallPhase::Verifying) break;
                std::this_thread::yield();
            }
        }
        go.store(true);
        const WindowCommand command = cancel_or_close(model);
        worker.join();

        const auto phase = start.progress->phase.load();
        if (std::holds_alternative<command::CloseAfterCancel>(command)) {
            ++cancelled;
            EXPECT_FALSE(launched) << "round " << round;
            EXPECT_EQ(phase, InstallPhase::Cancelling);
        } else {
            ++refused;
            ASSERT_TRUE(std::holds_alternative<command::Nothing>(command));
            EXPECT_TRUE(launched) << "round " << round;
            EXPECT_EQ(phase, InstallPhase::Installing);
        }
    }
    RecordProperty("cancelled", cancelled);
    RecordProperty("refused", refused);
    EXPECT_GT(cancelled, 0) << "the window's cancel never won";
    EXPECT_GT(refused, 0) << "the advance to Installing never won";
}

}  // namespace

}  // namespace norveth
