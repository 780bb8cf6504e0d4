// Draining the mailbox when the window is woken: every queued event, in the order posted.
#pragma once

#include <utility>

#include "window/mailbox.h"
#include "window/model.h"

namespace norveth {

// Hands each queued event to the model and each resulting command to `dispatch`, until the queue is
// empty. A wake-up that finds the queue empty does nothing.
template <class Dispatch>
void drain_mailbox(Receiver<SetupEvent>& inbox, WindowModel& model, Dispatch&& dispatch) {
    while (auto event = inbox.try_receive()) {
        dispatch(handle_event(model, std::move(*event)));
    }
}

}  // namespace norveth
