#include "main/app/workers.h"

#include <algorithm>
#include <thread>
#include <utility>

namespace zumbra {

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
        work(stop);
        finished->store(true);
    });
    workers.running.push_back({std::move(thread), std::move(finished)});
}

void stop_workers(Workers& workers) {
    // All are asked first, so they wind down side by side rather than one after the other.
    for (Workers::Running& worker : workers.running) worker.thread.request_stop();
    for (Workers::Running& worker : workers.running)
        if (worker.thread.joinable()) worker.thread.join();
    workers.running.clear();
}

bool wait_unless_stopped(const std::stop_token& stop, std::chrono::milliseconds time) {
    const auto until = std::chrono::steady_clock::now() + time;
    while (!stop.stop_requested()) {
        const auto left = until - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) return true;
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(left, kStopCheckInterval));
    }
    return false;
}

bool send_and_wake(const MessageSender& sender, const UiContext& ui, WorkerMessage message) {
    if (!sender.send(std::move(message))) return false;
    request_repaint(ui);
    return true;
}

}  // namespace zumbra
