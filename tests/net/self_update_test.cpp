// The launcher replacing its own program: releases served by the development web service,
// a stand-in "running program" in a temporary folder, and recorded process effects (a failed
// write and real new launchers: self_update_linux_test.cpp).
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "core/install/replace_program.h"
#include "core/platform/platform.h"
#include "core/text/path_text.h"
#include "main/app/channel.h"
#include "main/app/effects.h"
#include "main/selfupdate/self_update.h"
#include "net/self_update_fixture.h"
#include "support/devserver.h"
#include "support/os_support.h"
#include "support/processes.h"
#include "support/temp_dir.h"
#include "support/test_app.h"
#include "support/zip_files.h"

namespace zumbra {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using self_update_tests::kOldProgram;
using self_update_tests::SelfUpdate;
using testing::read_file;
using testing::write_file;

TEST_F(SelfUpdate, AReleaseReplacesTheProgramStartsItAndEnds) {
    struct Case {
        const char* what;
        std::vector<testing::ZipEntry> entries;
        std::string expected;
        bool leftover = false;  // an ".old" from an earlier update lies beside the program
    };
    const std::string two_mb(2'000'000, 'E');
    const std::string exactly_enough(kMinimumLauncherBytes, 'L');
    const Case cases[] = {
        {"an .EXE in capitals", {{"readme.txt", "hi"}, {"ZUMBRA.EXE", two_mb}}, two_mb},
        {"the program's own name, at exactly the minimum",
         {{"zumbra-launcher", exactly_enough, 0100755}},
         exactly_enough},
        {"a leftover .old is replaced", {{"l.exe", two_mb}}, two_mb, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        log->started.clear();
        log->exits.clear();
        if (c.leftover) write_file(previous_program_path(program), "an update before");

        EXPECT_EQ(run(job(publish(c.entries))), std::nullopt);
        EXPECT_EQ(read_file(program), c.expected);
        EXPECT_TRUE(mode_kept()) << "the old program's bits";
        EXPECT_EQ(read_file(previous_program_path(program)), kOldProgram);
        EXPECT_FALSE(fs::exists(archive));
        ASSERT_EQ(log->started.size(), 1u);
        EXPECT_EQ(log->started[0].program, program);
        EXPECT_EQ(log->started[0].args, std::vector<std::string>{"--site=http://127.0.0.1:1"});
        EXPECT_EQ(log->started[0].folder, fs::path()) << "the launcher's own working folder";
        EXPECT_EQ(log->exits, std::vector<int>{0});
    }
}

TEST_F(SelfUpdate, EveryFailureLeavesTheRunningProgramInPlace) {
    enum class Archive { Left, Deleted, Missing };
    struct Case {
        const char* what;
        std::function<json(SelfUpdate&)> prepare;  // publishes and returns the manifest
        std::string failure;                       // empty: any description
        Archive archive;
    };
    const std::string two_mb(2'000'000, 'E');
    const Case cases[] = {
        {"a 500 KB program",
         [](SelfUpdate& t) {
             return t.publish({{"l.exe", std::string(500'000, 'x')}});
         },
         "no launcher in the zip", Archive::Deleted},
        {"one byte short",
         [](SelfUpdate& t) {
             return t.publish({{"l.exe", std::string(999'999, 'x')}});
         },
         "no launcher in the zip", Archive::Deleted},
        {"no program in the archive",
         [](SelfUpdate& t) {
             return t.publish({{"zumbra-launcher.txt", std::string(2'000'000, 'x')}});
         },
         "no launcher in the zip", Archive::Deleted},
        {"a wrong digest",
         [&](SelfUpdate& t) {
             return t.publish({{"l.exe", two_mb}}, {{"sha256", std::string(64, 'a')}});
         },
         "damaged", Archive::Deleted},
        {"not a ZIP",
         [](SelfUpdate& t) {
             write_file(t.temp.path / "text.zip", "this is not an archive");
             return t.server->control(
                 "publish-launcher",
                 {{"version", "3.1.3"},
                  {"archive", testing::service_path(t.temp.path / "text.zip")}});
         },
         "", Archive::Left},
        {"the service answers 404",
         [&](SelfUpdate& t) {
             json m = t.publish({{"l.exe", two_mb}});
             t.server->fault("/builds/launcher-3.1.3.zip", {{"status", 404}});
             return m;
         },
         "The download failed (HTTP 404). Check your internet and try again.", Archive::Missing},
        {"the download breaks off",
         [&](SelfUpdate& t) {
             json m = t.publish({{"l.exe", std::string(3'000'000, 'x'), 0100644, ZIP_CM_STORE}});
             t.server->fault("/builds/launcher-3.1.3.zip", {{"drop_after", 100'000}});
             return m;
         },
         "The download stopped. Check your internet and try again.", Archive::Left},
        {"a body larger than any launcher",
         [&](SelfUpdate& t) {
             json m = t.publish({{"l.exe", two_mb}});
             t.server->fault("/builds/launcher-3.1.3.zip", {{"body_bytes", (512u << 20) + 1}});
             return m;
         },
         "The download was damaged. Click to try again.", Archive::Missing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        log->started.clear();
        std::optional<std::string> failure = run(job(c.prepare(*this)));
        ASSERT_TRUE(failure.has_value());
        if (!c.failure.empty()) {
            EXPECT_EQ(*failure, c.failure);
        }
        EXPECT_EQ(read_file(program), kOldProgram);
        EXPECT_FALSE(fs::exists(previous_program_path(program)));
        EXPECT_EQ(fs::exists(archive), c.archive == Archive::Left);
        EXPECT_TRUE(log->started.empty());
        EXPECT_TRUE(log->exits.empty());
    }
}

TEST_F(SelfUpdate, NoDigestNoDownload) {
    json manifest = publish({{"l.exe", std::string(2'000'000, 'E')}}, {{"sha256", ""}});
    EXPECT_EQ(run(job(manifest)), "no checksum");
    EXPECT_EQ(archive_requests(), 0u);
    EXPECT_EQ(read_file(program), kOldProgram);
}

TEST_F(SelfUpdate, AProgramThatCannotBeMovedAsideStaysAsItWas) {
    // A leftover ".old" that can't be deleted (a folder with something in it) blocks the move.
    write_file(previous_program_path(program) / "inside", "x");
    std::optional<std::string> failure =
        run(job(publish({{"l.exe", std::string(2'000'000, 'E')}})));
    ASSERT_TRUE(failure.has_value());
    EXPECT_NE(*failure, "couldn't write");
    EXPECT_EQ(read_file(program), kOldProgram);
    EXPECT_TRUE(mode_kept());
    EXPECT_TRUE(log->exits.empty());
}

TEST(TakeOver, TheNewLauncherReportsThenTakesThePortOnceThePreviousOneLetsGo) {
    using namespace std::chrono_literals;
    testing::TempDir temp;
    fs::path exe = temp.path / "zumbra-launcher";
    for (bool previous_lets_go : {true, false}) {
        SCOPED_TRACE(previous_lets_go ? "the previous launcher ends" : "the port stays held");
        write_file(previous_program_path(exe), "the previous launcher");
        auto previous = platform::listen_loopback(0);
        ASSERT_TRUE(previous);
        std::uint16_t port = platform::local_port(*previous);
        auto ready = platform::create_pipe();
        ASSERT_TRUE(ready);
        testing::TestApp t;
        const std::size_t spawned_before = t.log->spawned.size();
        ClaimOptions claim{exe, 20, 50ms};

        take_over_from_previous(t.app, std::move(ready->second), port, claim);
        EXPECT_EQ(platform::read_within(ready->first, 64, 0ms), "ready\n") << "reported at once";
        EXPECT_EQ(platform::read_within(ready->first, 64, 0ms), "") << "and the channel closed";
        ASSERT_EQ(t.log->spawned.size(), spawned_before + 1)
            << "the port is taken off the UI thread";
        std::function<void()> claim_and_serve = t.log->spawned.back();
        EXPECT_TRUE(fs::exists(previous_program_path(exe))) << "kept until the port is held";

        if (!previous_lets_go) {
            // Whoever holds the port is asked to show itself, and this launcher ends.
            claim_and_serve();
            auto holder_client = platform::accept_client(*previous);
            ASSERT_TRUE(holder_client);
            EXPECT_EQ(platform::receive_once(*holder_client, 64), "show\n");
            EXPECT_EQ(t.log->exits, std::vector<int>{0});
            EXPECT_TRUE(fs::exists(previous_program_path(exe)));
            continue;
        }
        previous.reset();
        // Serves the port for the rest of the test program, as it would for the launcher's life.
        std::thread(std::move(claim_and_serve)).detach();
        ASSERT_TRUE(testing::eventually([&] { return !fs::exists(previous_program_path(exe)); }));
        auto client = platform::connect_loopback(port, 800ms);
        ASSERT_TRUE(client);
        platform::send_all(*client, "update varnik\n");
        std::optional<WorkerMessage> message;
        ASSERT_TRUE(testing::eventually(
            [&] { return (message = t.app.receiver.try_receive()).has_value(); }));
        auto* update = std::get_if<UpdateRequested>(&*message);
        ASSERT_TRUE(update);
        EXPECT_EQ(update->game_id, "varnik");
        EXPECT_TRUE(t.log->exits.empty());
    }
}

TEST(SelfUpdateArguments, OnlyTheServiceAddressesCarryOver) {
    CommandLine cl{{"zumbra-launcher", "--tray", "--site=http://127.0.0.1:5", "--update",
                    "--api=", "--shot=/tmp/x.png", "--no-self-update"}};
    EXPECT_EQ(restart_arguments(cl),
              (std::vector<std::string>{"--site=http://127.0.0.1:5", "--api="}));
    EXPECT_TRUE(restart_arguments(CommandLine{{"zumbra-launcher"}}).empty());
}

}  // namespace
}  // namespace zumbra
