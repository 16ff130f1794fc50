// The threads that do the launcher's slow work, and how they report. Workers own copies of what
// they need and tell the UI thread only through messages. The application keeps every worker it
// starts: when it ends, each is asked to stop and then joined, so none outlives what it uses.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <thread>
#include <vector>

#include "main/app/effects.h"
#include "main/app/messages.h"
#include "main/app/ui_context.h"

namespace zumbra {

// The running workers. Destroying the record (or stop_workers) stops and joins them all.
struct Workers {
    struct Running {
        std::jthread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };
    std::vector<Running> running;

    Workers() = default;
    Workers(Workers&&) noexcept = default;
    Workers& operator=(Workers&& other) noexcept;
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;
    ~Workers();
};

// Hands the work to effects.spawn and keeps its thread; workers that have finished are let go.
void start_worker(Workers& workers, const Effects& effects, WorkerWork work);
// Asks every worker to stop, then waits for each of them to end. A worker checks its stop token
// wherever it waits long (downloads, sleeps, the instance port) and ends early.
void stop_workers(Workers& workers);

// How soon a waiting worker notices a stop. Workers look at their stop token between short
// waits rather than through std::stop_callback: the MinGW C++ library's semaphore, on which
// removing a callback that another thread is running waits, can miss its wake-up and hang the
// worker for good.
inline constexpr std::chrono::milliseconds kStopCheckInterval{250};

// Lets the time pass unless a stop is requested first; false, soon after that happens, when it is.
bool wait_unless_stopped(const std::stop_token& stop, std::chrono::milliseconds time);

// The one way a worker reports: queues the message, then wakes the UI thread to handle it.
// False when the UI has ended; the worker then stops quietly.
bool send_and_wake(const MessageSender& sender, const UiContext& ui, WorkerMessage message);

}  // namespace zumbra
