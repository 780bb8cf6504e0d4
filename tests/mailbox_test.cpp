/*
 * Exercises the mailbox that carries values from worker threads to the window: make_mailbox yields
 * a cloneable sender and a receiver, each end notices when the other is dropped, and the receiver
 * can poll or wait until a deadline. EventPoster pairs a sender with a Wake callback so a worker
 * posts one SetupEvent and nudges the window, and drain_mailbox then feeds the queued events
 * through the window model, handing each resulting WindowCommand to a dispatch callback.
 */
#include "window/mailbox.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "window/drain.h"
#include "window/poster.h"

namespace norveth {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(Mailbox, DeliversInOrderAndEmptiesCleanly) {
    auto [sender, receiver] = make_mailbox<int>();
    EXPECT_FALSE(receiver.try_receive());
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(sender.send(i));
    for (int i = 0; i < 100; ++i) EXPECT_EQ(receiver.try_receive(), i);
    EXPECT_FALSE(receiver.try_receive());
}

// Many threads at once: nothing lost, nothing doubled, and each sender's values stay in its order.
TEST(Mailbox, ManySendersKeepEachSendersOrder) {
    constexpr int senders = 4;
    constexpr int per_sender = 20000;
    auto [sender, receiver] = make_mailbox<int>();
    std::vector<std::thread> threads;
    for (int s = 0; s < senders; ++s) {
        // Each thread owns the clone it captured, so that clone is released when the thread's
        // function object is destroyed.
        threads.emplace_back([own = sender.clone(), s] {
            for (int i = 0; i < per_sender; ++i) (void)own.send(s * per_sender + i);
        });
    }
    { auto dropped = std::move(sender); }

    std::vector<int> next(std::size_t{senders}, 0);
    int received = 0;
    std::optional<int> value;
    while (receiver.receive_until(Clock::now() + 10s, value) == WaitResult::Received) {
        // Values are s × per_sender + i, so 40007 belongs to sender 2 at index 7; next holds the
        // index each sender must deliver next.
        const auto s = static_cast<std::size_t>(*value / per_sender);
        ASSERT_EQ(*value % per_sender, next[s]) << "sender " << s;
        ++next[s];
        ++received;
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(received, senders * per_sender);
    EXPECT_TRUE(receiver.senders_gone());
}

TEST(Mailbox, SendersGoneOnlyAfterTheLastCloneAndItsValues) {
    auto [sender, receiver] = make_mailbox<int>();
    auto clone = sender.clone();
    { auto dropped = std::move(sender); }
    EXPECT_FALSE(receiver.senders_gone());

    ASSERT_TRUE(clone.send(7));
    { auto dropped = std::move(clone); }
    // senders_gone turns true while 7 is still queued; receive_until still hands that value out
    // before reporting SendersGone.
    EXPECT_TRUE(receiver.senders_gone());

    std::optional<int> value;
    EXPECT_EQ(receiver.receive_until(Clock::now() + 10s, value), WaitResult::Received);
    EXPECT_EQ(value, 7);
    EXPECT_EQ(receiver.receive_until(Clock::now() + 10s, value), WaitResult::SendersGone);
}

TEST(Mailbox, ReceiveUntilWaitsForALateValueAndTimesOut) {
    auto [sender, receiver] = make_mailbox<int>();
    std::thread late([s = sender.clone()] {
        std::this_thread::sleep_for(50ms);
        (void)s.send(42);
    });
    std::optional<int> value;
    EXPECT_EQ(receiver.receive_until(Clock::now() + 10s, value), WaitResult::Received);
    EXPECT_EQ(value, 42);
    late.join();

    // The original sender is still alive here, so this wait ends with TimedOut rather than
    // SendersGone.
    const auto start = Clock::now();
    EXPECT_EQ(receiver.receive_until(start + 30ms, value), WaitResult::TimedOut);
    EXPECT_GE(Clock::now() - start, 30ms);
}

// A worker that reports after the window and its receiver are gone neither fails nor blocks.
TEST(Mailbox, SendAfterTheReceiverIsGoneDropsTheValue) {
    auto [sender, receiver] = make_mailbox<std::string>();
    ASSERT_TRUE(sender.send("queued before"));
    { auto dropped = std::move(receiver); }
    EXPECT_FALSE(sender.send("dropped"));
}

struct WakeCounter {
    // Wake pairs a function with an integer target; count turns the target back into the address
    // of calls, so the counter must outlive any poster holding its Wake.
    static void count(std::uintptr_t target) { ++*reinterpret_cast<int*>(target); }
    int calls = 0;
    Wake wake() { return {count, reinterpret_cast<std::uintptr_t>(&calls)}; }
};

TEST(EventPoster, PostEnqueuesWakesOnceAndReleasesItsSender) {
    auto [sender, receiver] = make_mailbox<SetupEvent>();
    WakeCounter counter;
    EventPoster poster(sender.clone(), counter.wake());
    { auto dropped = std::move(sender); }

    // post is called on an rvalue and consumes the poster, releasing its sender; with the original
    // already dropped, the receiver is left with no senders.
    std::move(poster).post(ManifestFailed{SetupError::ConnectFailed});
    EXPECT_EQ(counter.calls, 1);
    EXPECT_TRUE(receiver.senders_gone());
    const auto event = receiver.try_receive();
    ASSERT_TRUE(event);
    EXPECT_EQ(std::get<ManifestFailed>(*event).kind, SetupError::ConnectFailed);
}

TEST(EventPoster, NoWakeWhenTheWindowIsGone) {
    auto [sender, receiver] = make_mailbox<SetupEvent>();
    WakeCounter counter;
    EventPoster poster(sender.clone(), counter.wake());
    { auto dropped = std::move(receiver); }
    std::move(poster).post(InstallFinished{InstallOutcome::Cancelled});
    // The send fails once the receiver is dropped, and the wake is skipped with it.
    EXPECT_EQ(counter.calls, 0);
}

// Two events posted before the window wakes are both handled by the first drain, in order; the second
// wake-up finds the queue empty and changes nothing.
TEST(Drain, OneWakeHandlesEveryQueuedEventInOrder) {
    auto [sender, receiver] = make_mailbox<SetupEvent>();
    WakeCounter counter;
    WindowModel model;
    // Matches the version carried by the manifest posted below.
    model.agreed_version = "2.0.0";
    EventPoster(sender.clone(), counter.wake()).post(ManifestReady{{"2.0.0", "https://x/i.exe", "s"}});
    EventPoster(sender.clone(), counter.wake()).post(InstallFinished{failed_outcome(SetupError::LaunchFailed)});
    EXPECT_EQ(counter.calls, 2);

    std::vector<WindowCommand> commands;
    // Collects commands instead of carrying them out, so the test can inspect them.
    auto dispatch = [&](WindowCommand command) { commands.push_back(std::move(command)); };
    drain_mailbox(receiver, model, dispatch);
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<command::StartInstall>(commands[0]));
    EXPECT_TRUE(std::holds_alternative<command::Nothing>(commands[1]));
    ASSERT_TRUE(std::holds_alternative<screen::Failed>(model.screen));
    EXPECT_EQ(std::get<screen::Failed>(model.screen).kind, SetupError::LaunchFailed);

    drain_mailbox(receiver, model, dispatch);
    EXPECT_EQ(commands.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<screen::Failed>(model.screen));
}

}  // namespace

}  // namespace norveth
