// The launcher's worker threads: they stop when asked, are joined when the application ends, and
// report one way.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <new>
#include <stdexcept>

#include "main/app/workers.h"
#include "support/processes.h"

namespace zumbra {
namespace {

using namespace std::chrono_literals;

// Drives worker threads through start, stop and failure, then checks the channel that carries
// their messages to the UI. Threads finish in their own time, so the tests poll for a condition
// before asserting on it. The lambdas hold their counters by shared pointer, which keeps them
// alive for as long as a worker might write to them.
TEST(Workers, StopAndJoinEveryWorkerAndLetFinishedOnesGo) {
    const Effects effects = system_effects();
    auto stopped = std::make_shared<std::atomic<int>>(0);
    Workers workers;
    for (int i = 0; i < 3; ++i)
        start_worker(workers, effects, [stopped](std::stop_token stop) {
            // With an hour per wait, only a stop request can end this loop within the test.
            while (wait_unless_stopped(stop, std::chrono::hours(1))) {
            }
            ++*stopped;
        });
    auto done = std::make_shared<std::atomic<bool>>(false);
    start_worker(workers, effects, [done](std::stop_token) { *done = true; });
    ASSERT_TRUE(testing::eventually([&] { return done->load(); }));
    ASSERT_TRUE(testing::eventually([&] {
        // A worker that has returned is let go when the next one starts.
        start_worker(workers, effects, [](std::stop_token) {});
        // The three sleepers stay listed and the newest worker may still be running, which makes
        // four. Anything above that is a finished worker not yet let go.
        return workers.running.size() <= 4;
    }));
    EXPECT_EQ(*stopped, 0);

    stop_workers(workers);
    EXPECT_EQ(*stopped, 3) << "each sleeper was woken by its stop and ran to its end";
    EXPECT_TRUE(workers.running.empty());
}

TEST(Workers, AnExceptionEndsItsWorkNeverTheProgram) {
    const Effects effects = system_effects();
    Workers workers;
    start_worker(workers, effects, [](std::stop_token) { throw std::bad_alloc(); });
    start_worker(workers, effects, [](std::stop_token) { throw std::runtime_error("lost"); });
    // The second start may already have let the first worker go, so the check covers whichever
    // entries remain.
    ASSERT_TRUE(testing::eventually([&] {
        return std::all_of(workers.running.begin(), workers.running.end(),
                           [](const Workers::Running& worker) { return worker.finished->load(); });
    })) << "each counts as finished";
    stop_workers(workers);
    EXPECT_TRUE(workers.running.empty());
}

TEST(Workers, SendAndWakeQueuesThenRequestsAFrame) {
    UiContext ui = make_ui_context({});
    auto [sender, receiver] = make_channel<WorkerMessage>();
    EXPECT_TRUE(send_and_wake(sender, ui, Tick{}));
    EXPECT_TRUE(receiver.try_receive().has_value());
    EXPECT_TRUE(take_repaint_deadline(ui).has_value());

    // The earlier deadline was taken above, so one found after this could only come from the
    // failed send.
    receiver.close();
    EXPECT_FALSE(send_and_wake(sender, ui, Tick{})) << "the UI has ended";
    EXPECT_FALSE(take_repaint_deadline(ui).has_value()) << "nobody is woken for nothing";
}

}  // namespace
}  // namespace zumbra
