// The launcher replacing its own program: releases served by the development web service,
// a stand-in "running program" in a temporary folder, and recorded process effects.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>

#include "core/install/replace_program.h"
#include "main/app/channel.h"
#include "main/selfupdate/self_update.h"
#include "support/devserver.h"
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
        json body = {{"version", "3.1.3"}, {"archive", release.string()}};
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
                 {{"version", "3.1.3"}, {"archive", (t.temp.path / "text.zip").string()}});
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

    log->next_process = std::nullopt;  // the new program won't start
    failure = run(job(manifest));
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(read_file(program), kOldProgram);
    EXPECT_EQ(fs::status(program).permissions(), fs::perms(0750));
    EXPECT_FALSE(fs::exists(previous_program_path(program)));
    EXPECT_EQ(log->started.size(), 1u);
    EXPECT_TRUE(log->exits.empty()) << "the running launcher carries on";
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
