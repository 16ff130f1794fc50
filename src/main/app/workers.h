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
// An exception the work lets out (running out of memory, say) ends the work, never the program.
void start_worker(Workers& workers, const Effects& effects, WorkerWork work);
// Asks every worker to stop, then waits for each of them to end. A worker checks its stop token
// wherever it waits long (downloads, sleeps, the instance port) and ends early.
void stop_workers(Workers& workers);

// Stops go out through stop_workers, which rings a bell once it has asked the workers to stop:
// wait_unless_stopped waits on it, and a worker waiting on something else (a socket) keeps a
// StopWake while it waits. Not std::stop_callback: removing one that another thread is running
// waits on the MinGW C++ library's semaphore, which can miss its wake-up and hang for good.
void ring_stop_bell();

// Runs `wake` at every ring of the bell once `stop` has been requested, for as long as it lives.
// Its end waits for a wake-up that is under way, so `wake` may use what outlives it only.
struct StopWake {
    StopWake(std::stop_token stop, std::function<void()> wake);
    ~StopWake();
    StopWake(const StopWake&) = delete;
    StopWake& operator=(const StopWake&) = delete;

    std::uint64_t id = 0;
};

// Lets the time pass unless a stop is requested (and the bell rung) first; false when it is.
bool wait_unless_stopped(const std::stop_token& stop, std::chrono::milliseconds time);

// The one way a worker reports: queues the message, then wakes the UI thread to handle it.
// False when the UI has ended; the worker then stops quietly.
bool send_and_wake(const MessageSender& sender, const UiContext& ui, WorkerMessage message);

}  // namespace zumbra
