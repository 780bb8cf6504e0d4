// The worker's end of the mailbox: a sender of events and a way to wake the window that drains them.
#pragma once

#include <cstdint>

#include "window/mailbox.h"
#include "window/records.h"

namespace norveth {

// How a poster wakes the window after an enqueue. The Windows shell posts its private message to the
// window handle held in `target`; tests count the calls.
struct Wake {
    void (*notify)(std::uintptr_t target) = nullptr;
    std::uintptr_t target = 0;
};

class EventPoster {
public:
    EventPoster(Sender<SetupEvent> sender, Wake wake) : sender_(std::move(sender)), wake_(wake) {}

    // Enqueues the event and wakes the window; once the window's receiver is gone the event is dropped
    // and nobody is woken. The poster is used up either way: its sender is released here.
    void post(SetupEvent event) && {
        const Sender<SetupEvent> sender = std::move(sender_);
        if (sender.send(std::move(event)) && wake_.notify != nullptr) wake_.notify(wake_.target);
    }

private:
    Sender<SetupEvent> sender_;
    Wake wake_;
};

}  // namespace norveth
