// The mailbox: an unbounded first-in-first-out queue with many senders and one receiver, free of locks.
// Senders never block. The receiver can take without waiting, wait until a deadline, and tell when every
// sender is gone.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

namespace norveth {

namespace mailbox_detail {

// A linked queue with a stub node (Vyukov's): senders swap themselves in at the head with one exchange;
// the single receiver walks from the tail. A send that has swapped but not yet linked is simply not
// visible yet; it becomes visible before the send returns.
template <class T>
class Core {
public:
    Core() : head_(new Node), tail_(head_.load()) {}
    ~Core() {
        while (Node* node = tail_) {
            tail_ = node->next.load(std::memory_order_relaxed);
            delete node;
        }
    }
    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;

    void push(T value) {
        Node* node = new Node;
        node->value.emplace(std::move(value));
        Node* prev = head_.exchange(node, std::memory_order_acq_rel);
        prev->next.store(node, std::memory_order_release);
    }

    // Receiver only.
    std::optional<T> pop() {
        Node* tail = tail_;
        Node* next = tail->next.load(std::memory_order_acquire);
        if (next == nullptr) return std::nullopt;
        std::optional<T> value = std::move(next->value);
        next->value.reset();
        tail_ = next;
        delete tail;
        return value;
    }

    std::atomic<std::size_t> senders{1};
    std::atomic<bool> receiver_alive{true};

private:
    struct Node {
        std::atomic<Node*> next{nullptr};
        std::optional<T> value;
    };
    std::atomic<Node*> head_;
    Node* tail_;
};

}  // namespace mailbox_detail

template <class T>
class Receiver;

// One sending end. Move-only: a further sender is made with clone(), so that the count of senders is
// always exact.
template <class T>
class Sender {
public:
    Sender(Sender&& other) noexcept = default;
    Sender& operator=(Sender&& other) noexcept {
        if (this != &other) {
            release();
            core_ = std::move(other.core_);
        }
        return *this;
    }
    ~Sender() { release(); }

    [[nodiscard]] Sender clone() const {
        core_->senders.fetch_add(1, std::memory_order_relaxed);
        return Sender(core_);
    }

    // Enqueues the value. False when the receiver is gone; the value is then dropped.
    [[nodiscard]] bool send(T value) const {
        if (!core_->receiver_alive.load(std::memory_order_acquire)) return false;
        core_->push(std::move(value));
        return true;
    }

private:
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> make_mailbox();
    explicit Sender(std::shared_ptr<mailbox_detail::Core<T>> core) : core_(std::move(core)) {}

    void release() {
        if (core_) core_->senders.fetch_sub(1, std::memory_order_acq_rel);
        core_.reset();
    }

    std::shared_ptr<mailbox_detail::Core<T>> core_;
};

enum class WaitResult : unsigned char { Received, TimedOut, SendersGone };

template <class T>
class Receiver {
public:
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&&) noexcept = default;
    ~Receiver() {
        if (core_) core_->receiver_alive.store(false, std::memory_order_release);
    }

    // Takes the oldest value without waiting; none when the queue is empty.
    [[nodiscard]] std::optional<T> try_receive() { return core_->pop(); }

    // True once every sender has been released. Everything they sent is visible by then.
    [[nodiscard]] bool senders_gone() const {
        return core_->senders.load(std::memory_order_acquire) == 0;
    }

    // Waits for the oldest value until the deadline. SendersGone once the queue is empty and can never
    // fill again. The wait is a short poll: it runs once, while the process ends after a cancel, and
    // keeps the queue free of locks.
    [[nodiscard]] WaitResult receive_until(std::chrono::steady_clock::time_point deadline,
                                           std::optional<T>& value) {
        for (;;) {
            const bool gone = senders_gone();  // read before the pop, so a last send is not missed
            value = core_->pop();
            if (value) return WaitResult::Received;
            if (gone) return WaitResult::SendersGone;
            if (std::chrono::steady_clock::now() >= deadline) return WaitResult::TimedOut;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

private:
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> make_mailbox();
    explicit Receiver(std::shared_ptr<mailbox_detail::Core<T>> core) : core_(std::move(core)) {}

    std::shared_ptr<mailbox_detail::Core<T>> core_;
};

// A new mailbox with one sender.
template <class T>
[[nodiscard]] std::pair<Sender<T>, Receiver<T>> make_mailbox() {
    auto core = std::make_shared<mailbox_detail::Core<T>>();
    return {Sender<T>(core), Receiver<T>(core)};
}

}  // namespace norveth
