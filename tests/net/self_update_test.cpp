// The launcher replacing its own program: releases served by the development web service,
// a stand-in "running program" in a temporary folder, and recorded process effects.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <thread>

#include "core/install/replace_program.h"
#include "core/platform/platform.h"
#include "core/text/path_text.h"
#include "main/app/channel.h"
#include "main/app/effects.h"
#include "main/selfupdate/self_update.h"
#include "support/devserver.h"
#include "support/processes.h"
#include "support/temp_dir.h"
#include "support/test_app.h"
#include "support/zip_files.h"

namespace zumbra {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::read_file;
using testing::write_file;

const std::string kOldProgram = "the running launcher";

struct SelfUpdate : testing::DevServerSuite {
    testing::TempDir temp;
    fs::path program = temp.path / "bin" / "zumbra-launcher";
    fs::path archive = temp.path / "data" / "launcher_update.zip";
    std::shared_ptr<testing::EffectLog> log = std::make_shared<testing::EffectLog>();
    std::pair<MessageSender, MessageReceiver> channel = make_channel<WorkerMessage>();

    void SetUp() override {
        server->control("reset");
        fs::remove_all(program.parent_path());
        fs::remove_all(archive.parent_path());
        fs::create_directories(archive.parent_path());
        write_file(program, kOldProgram);
        fs::permissions(program, fs::perms(0750));
    }
    // Publishes a release holding the entries; "sha256" in `extra` replaces the real digest.
    json publish(const std::vector<testing::ZipEntry>& entries, json extra = json::object()) {
        fs::path release = temp.path / "release.zip";
        write_file(release, testing::zip_bytes(entries, temp.path / "scratch.zip"));
        json body = {{"version", "3.1.3"}, {"archive", path_text(release)}};
        body.update(extra);
        return server->control("publish-launcher", body);
    }
    SelfUpdateJob job(const json& manifest) {
        return SelfUpdateJob{channel.first,
                             manifest["launcher_url"].get<std::string>(),
                             manifest["launcher_sha256"].get<std::string>(),
                             make_ui_context({}),
                             archive,
                             program,
                             {"--site=http://127.0.0.1:1"}};
    }
    // The failure text the worker reported, or nothing.
    std::optional<std::string> run(const SelfUpdateJob& job) {
        run_self_update(job, testing::recording_effects(log));
        std::optional<std::string> failure;
        while (auto message = channel.second.try_receive()) {
            auto* failed = std::get_if<SelfUpdateFailed>(&*message);
            EXPECT_TRUE(failed) << "only failures are reported";
            EXPECT_FALSE(failure) << "at most one report";
            if (failed) failure = failed->error;
        }
        return failure;
    }
    std::size_t archive_requests() const {
        std::size_t n = 0;
        for (const json& request : server->requests())
            if (request["path"].get<std::string>().starts_with("/builds/launcher-")) ++n;
        return n;
    }
};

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
        EXPECT_EQ(fs::status(program).permissions(), fs::perms(0750)) << "the old program's bits";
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
                 {{"version", "3.1.3"}, {"archive", path_text(t.temp.path / "text.zip")}});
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
    EXPECT_EQ(fs::status(program).permissions(), fs::perms(0750));
    EXPECT_TRUE(log->exits.empty());
}

TEST_F(SelfUpdate, AFailedWriteOrStartPutsThePreviousProgramBack) {
    // The release is small on the wire (it compresses well) but its program isn't.
    json manifest = publish({{"l.exe", std::string(2'000'000, 'E')}});

    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    small.rlim_cur = 1'000'000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    std::optional<std::string> failure = run(job(manifest));
    ::setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_EQ(failure, "couldn't write");
    EXPECT_EQ(read_file(program), kOldProgram);
    EXPECT_FALSE(fs::exists(previous_program_path(program)));
    EXPECT_TRUE(log->exits.empty());

    log->next_launcher = ProgramStart::NotStarted;
    failure = run(job(manifest));
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(read_file(program), kOldProgram);
    EXPECT_EQ(fs::status(program).permissions(), fs::perms(0750));
    EXPECT_FALSE(fs::exists(previous_program_path(program)));
    EXPECT_EQ(log->started.size(), 1u);
    EXPECT_TRUE(log->exits.empty()) << "the running launcher carries on";
}

// A stand-in release that really runs: a shell script, padded past the minimum with a comment
// the shell never reaches.
std::string script_release(const std::string& body) {
    std::string text = "#!/bin/sh\n" + body + "\nexit 0\n#";
    text.append(kMinimumLauncherBytes, 'x');
    return text + "\n";
}

bool process_gone(pid_t pid) {
    // A process that ended but was never reaped still answers.
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

struct RealNewLauncher : SelfUpdate {
    fs::path pid_file = temp.path / "new.pid";
    fs::path args_file = temp.path / "new.args";
    // What every stand-in does first: tell the test who it is and what it was given.
    std::string introduce() const {
        return "echo $$ > '" + pid_file.string() + "'\nprintf '%s\\n' \"$@\" > '" +
               args_file.string() + "'\n";
    }
    // The real process effects, but this test process doesn't end.
    Effects effects() const {
        Effects e = system_effects();
        e.exit_process = [log = log](int status) { log->exits.push_back(status); };
        return e;
    }
    std::optional<std::string> run_real(const std::string& script) {
        SelfUpdateJob j = job(publish({{"zumbra-launcher", script_release(script), 0100755}}));
        j.patience = std::chrono::milliseconds(1500);
        run_self_update(j, effects());
        std::optional<std::string> failure;
        while (auto message = channel.second.try_receive())
            if (auto* failed = std::get_if<SelfUpdateFailed>(&*message)) failure = failed->error;
        return failure;
    }
    pid_t new_pid() const { return std::stoi(read_file(pid_file)); }
};

TEST_F(RealNewLauncher, OneThatDiesOrHangsIsEndedAndThePreviousProgramComesBack) {
    const std::string ended = "the new launcher ended before it came up";
    const std::string silent = "the new launcher didn't come up in time";
    const std::string channel = "\"$ZUMBRA_LAUNCHER_READY\"";
    struct Case {
        const char* what;
        std::string script;
        std::string failure;
    };
    const Case cases[] = {
        {"exits at once", "exit 3", ended},
        {"crashes", "ulimit -c 0\nkill -SEGV $$", ended},
        {"closes its channel and runs on", "eval \"exec " + channel + ">&-\"\nexec sleep 600",
         ended},
        {"hangs", "exec sleep 600", silent},
        {"says something else, then hangs", "printf 'hello\\n' >&" + channel + "\nexec sleep 600",
         silent},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        log->exits.clear();
        fs::remove(pid_file);

        EXPECT_EQ(run_real(introduce() + c.script), c.failure);
        EXPECT_EQ(read_file(program), kOldProgram) << "byte for byte";
        EXPECT_EQ(fs::status(program).permissions(), fs::perms(0750)) << "still executable";
        EXPECT_FALSE(fs::exists(previous_program_path(program)));
        EXPECT_TRUE(log->exits.empty()) << "the running launcher carries on";
        ASSERT_TRUE(fs::exists(pid_file)) << "the new program ran";
        EXPECT_TRUE(process_gone(new_pid())) << "ended and reaped";
    }
}

TEST_F(RealNewLauncher, OneThatReportsTakesOverAndTheRunningOneEnds) {
    std::optional<std::string> failure =
        run_real(introduce() + "printf 'ready\\n' >&\"$ZUMBRA_LAUNCHER_READY\"\nexec sleep 600");
    ASSERT_TRUE(fs::exists(pid_file));
    pid_t pid = new_pid();
    EXPECT_FALSE(process_gone(pid)) << "left running";
    ::kill(pid, SIGKILL);  // reaped by the handle's release

    EXPECT_EQ(failure, std::nullopt);
    EXPECT_EQ(log->exits, std::vector<int>{0});
    EXPECT_TRUE(read_file(program).starts_with("#!/bin/sh\n"));
    EXPECT_EQ(read_file(previous_program_path(program)), kOldProgram);
    EXPECT_EQ(read_file(args_file), "--site=http://127.0.0.1:1\n") << "the channel is no argument";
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
