#include "main/app/workers.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <utility>

namespace zumbra {
namespace {

struct StopBell {
    std::mutex mutex;
    std::condition_variable rung;
    std::uint64_t last_id = 0;
    std::map<std::uint64_t, std::pair<std::stop_token, std::function<void()>>> wakes;
};

// Never destroyed: a worker may still wait while the program's statics go.
StopBell& stop_bell() {
    static auto* bell = new StopBell();
    return *bell;
}

}  // namespace

void ring_stop_bell() {
    StopBell& bell = stop_bell();
    std::lock_guard lock(bell.mutex);
    for (auto& [id, wake] : bell.wakes)
        if (wake.first.stop_requested()) wake.second();
    bell.rung.notify_all();
}

StopWake::StopWake(std::stop_token stop, std::function<void()> wake) {
    StopBell& bell = stop_bell();
    std::lock_guard lock(bell.mutex);
    id = ++bell.last_id;
    bell.wakes.emplace(id, std::make_pair(std::move(stop), std::move(wake)));
}

StopWake::~StopWake() {
    StopBell& bell = stop_bell();
    std::lock_guard lock(bell.mutex);
    bell.wakes.erase(id);
}

Workers& Workers::operator=(Workers&& other) noexcept {
    if (this != &other) {
        stop_workers(*this);
        running = std::move(other.running);
    }
    return *this;
}

Workers::~Workers() {
    stop_workers(*this);
}

void start_worker(Workers& workers, const Effects& effects, WorkerWork work) {
    std::erase_if(workers.running, [](Workers::Running& worker) {
        if (!worker.finished->load()) return false;
        if (worker.thread.joinable()) worker.thread.join();  // at its very end already
        return true;
    });
    auto finished = std::make_shared<std::atomic<bool>>(false);
    std::jthread thread = effects.spawn([finished, work = std::move(work)](std::stop_token stop) {
        // An exception that left a thread would end the whole program; the work ends instead,
        // and a worker whose report matters (an install) catches its own first.
        try {
            work(stop);
        } catch (...) {
        }
        finished->store(true);
    });
    workers.running.push_back({std::move(thread), std::move(finished)});
}

void stop_workers(Workers& workers) {
    // All are asked first, so they wind down side by side rather than one after the other.
    for (Workers::Running& worker : workers.running) worker.thread.request_stop();
    ring_stop_bell();
    for (Workers::Running& worker : workers.running)
        if (worker.thread.joinable()) worker.thread.join();
    workers.running.clear();
}

bool wait_unless_stopped(const std::stop_token& stop, std::chrono::milliseconds time) {
    StopBell& bell = stop_bell();
    std::unique_lock lock(bell.mutex);
    bell.rung.wait_for(lock, time, [&stop] { return stop.stop_requested(); });
    return !stop.stop_requested();
}

bool send_and_wake(const MessageSender& sender, const UiContext& ui, WorkerMessage message) {
    if (!sender.send(std::move(message))) return false;
    request_repaint(ui);
    return true;
}

}  // namespace zumbra
