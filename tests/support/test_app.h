// A LauncherApp for decision tests: real state, a pinned clock, and effects that record what
// they were asked to do instead of doing it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "main/app/create_app.h"
#include "main/app/launcher_app.h"

namespace zumbra::testing {

struct EffectLog {
    std::vector<std::function<void()>> spawned;  // work handed to threads, not run
    std::set<std::uint16_t> ports_in_use;        // ports the probe reports as held
    std::vector<std::uint16_t> probes;           // every port probe, in order
    std::vector<int> exits;
    struct Start {
        std::filesystem::path program;
        std::vector<std::string> args;
        std::filesystem::path folder;
    };
    std::vector<Start> started;                        // every process start asked for
    std::optional<std::int64_t> next_process = 7;      // the stand-in the next start returns
    ProgramStart next_launcher = ProgramStart::Ready;  // how the next new launcher starts
    std::vector<NewProgramChecks> launcher_checks;     // what each new launcher was asked
    std::vector<std::int64_t> released;                // ids of the handles given up
    std::vector<std::string> opened;
    std::vector<std::pair<std::string, std::string>> notifications;
};

struct TestApp {
    std::shared_ptr<EffectLog> log = std::make_shared<EffectLog>();
    TimePoint start = TimePoint{} + std::chrono::hours(1);
    std::shared_ptr<TimePoint> clock = std::make_shared<TimePoint>(start);
    std::shared_ptr<std::vector<std::string>> uploaded =
        std::make_shared<std::vector<std::string>>();
    UiContext ui;
    LauncherApp app;

    // Creates the app through create_app with the given arguments (program name first).
    // `before` sets up the recorded world (held ports, ...) before the app is created.
    explicit TestApp(std::vector<std::string> args = {"zumbra-launcher"},
                     const std::function<void(EffectLog&)>& before = {});
    // Drops the work that was never run: it may hold the recording effects, and so the log.
    ~TestApp();
    TestApp(const TestApp&) = delete;
    TestApp& operator=(const TestApp&) = delete;
};

Effects recording_effects(std::shared_ptr<EffectLog> log);

}  // namespace zumbra::testing
