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

// Each case runs the whole path. publish puts a zip on the service, job copies the address and
// digest out of the returned manifest, and run carries the update out with recorded effects.
// Starting the new program and ending this one therefore only add entries to the log, and the test
// process lives on to check the files.
TEST_F(SelfUpdate, AReleaseReplacesTheProgramStartsItAndEnds) {
    struct Case {
        const char* what;
        std::vector<testing::ZipEntry> entries;
        std::string expected;
        bool leftover = false;  // an ".old" from an earlier update lies beside the program
    };
    const std::string two_mb(2'000'000, 'E');
    // The lower edge of the size rule: a program of exactly this many bytes must be accepted. The
    // next test holds the other side, where 999'999 bytes is refused.
    const std::string exactly_enough(kMinimumLauncherBytes, 'L');
    // Between them the entries show two ways a program is recognised in the zip: a name ending in
    // .exe in either case, or the launcher's own file name. The readme beside ZUMBRA.EXE must be
    // passed over.
    const Case cases[] = {
        {"an .EXE in capitals", {{"readme.txt", "hi"}, {"ZUMBRA.EXE", two_mb}}, two_mb},
        {"the program's own name, at exactly the minimum",
         {{"zumbra-launcher", exactly_enough, 0100755}},
         exactly_enough},
        {"a leftover .old is replaced", {{"l.exe", two_mb}}, two_mb, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // gtest has run SetUp once already. Running it again for each case wipes the program and
        // archive folders and writes the old program anew, so no case sees files of the one
        // before. It leaves the log alone, which is why that is cleared separately.
        SetUp();
        log->started.clear();
        log->exits.clear();
        // This has to come after SetUp, which removes the whole folder the program lies in.
        if (c.leftover) write_file(previous_program_path(program), "an update before");

        // No value means that no SelfUpdateFailed came through the channel.
        EXPECT_EQ(run(job(publish(c.entries))), std::nullopt);
        EXPECT_EQ(read_file(program), c.expected);
        EXPECT_TRUE(mode_kept()) << "the old program's bits";
        // The .old file must hold the program replaced just now. In the leftover case its earlier
        // text, "an update before", has to be gone.
        EXPECT_EQ(read_file(previous_program_path(program)), kOldProgram);
        EXPECT_FALSE(fs::exists(archive));
        ASSERT_EQ(log->started.size(), 1u);
        EXPECT_EQ(log->started[0].program, program);
        EXPECT_EQ(log->started[0].args, std::vector<std::string>{"--site=http://127.0.0.1:1"});
        EXPECT_EQ(log->started[0].folder, fs::path()) << "the launcher's own working folder";
        // Comparing the whole list also catches a second exit, not just a wrong status.
        EXPECT_EQ(log->exits, std::vector<int>{0});
        ASSERT_EQ(log->launcher_checks.size(), 1u);
        EXPECT_EQ(log->launcher_checks[0].version, "3.1.3") << "the one announced";
        // The top of the loop doesn't clear this list. Without this line the second case would
        // find two checks and fail the size assertion.
        log->launcher_checks.clear();
    }
}

// The cases differ in the message, in what becomes of the archive and in whether the release is
// named for refusal. The rest is common to them all: the old program untouched, no .old file,
// nothing started and no exit.
TEST_F(SelfUpdate, EveryFailureLeavesTheRunningProgramInPlace) {
    // Only Left means that a file must remain. Deleted and Missing both expect none and are
    // checked alike; they tell the reader whether a download had been stored before the failure.
    enum class Archive { Left, Deleted, Missing };
    struct Case {
        const char* what;
        // A function rather than a finished manifest, because publishing must wait until the loop
        // has called SetUp, which resets the service.
        std::function<json(SelfUpdate&)> prepare;  // publishes and returns the manifest
        std::string failure;                       // empty: any description
        Archive archive;
        bool refused;  // the same release would fail again: it is named for refusal
    };
    const std::string two_mb(2'000'000, 'E');
    const Case cases[] = {
        {"a 500 KB program",
         [](SelfUpdate& t) {
             return t.publish({{"l.exe", std::string(500'000, 'x')}});
         },
         "no launcher in the zip", Archive::Deleted, true},
        {"one byte short",
         [](SelfUpdate& t) {
             return t.publish({{"l.exe", std::string(999'999, 'x')}});
         },
         "no launcher in the zip", Archive::Deleted, true},
        {"no program in the archive",
         [](SelfUpdate& t) {
             // Large enough to pass the size rule, so it is the name alone that rules this entry
             // out.
             return t.publish({{"zumbra-launcher.txt", std::string(2'000'000, 'x')}});
         },
         "no launcher in the zip", Archive::Deleted, true},
        {"a wrong digest",
         [&](SelfUpdate& t) {
             // The digest has the right length and only hex digits, so it is the comparison with
             // the downloaded bytes that fails.
             return t.publish({{"l.exe", two_mb}}, {{"sha256", std::string(64, 'a')}});
         },
         "damaged", Archive::Deleted, false},
        {"not a ZIP",
         [](SelfUpdate& t) {
             write_file(t.temp.path / "text.zip", "this is not an archive");
             // Goes to the service directly because publish can only wrap its entries in a real
             // zip. No digest is overridden here, so the failure comes from reading the archive.
             return t.server->control(
                 "publish-launcher",
                 {{"version", "3.1.3"},
                  {"archive", testing::service_path(t.temp.path / "text.zip")}});
         },
         "", Archive::Left, true},
        {"the service answers 404",
         [&](SelfUpdate& t) {
             json m = t.publish({{"l.exe", two_mb}});
             t.server->fault("/builds/launcher-3.1.3.zip", {{"status", 404}});
             return m;
         },
         "The download failed (HTTP 404). Check your internet and try again.", Archive::Missing,
         false},
        {"the download breaks off",
         [&](SelfUpdate& t) {
             // Stored without compression on purpose. Three million equal letters would deflate to
             // a few kilobytes, and the cut after 100'000 bytes would never be reached.
             json m = t.publish({{"l.exe", std::string(3'000'000, 'x'), 0100644, ZIP_CM_STORE}});
             t.server->fault("/builds/launcher-3.1.3.zip", {{"drop_after", 100'000}});
             return m;
         },
         "The download stopped. Check your internet and try again.", Archive::Left, false},
        {"a body larger than any launcher",
         [&](SelfUpdate& t) {
             json m = t.publish({{"l.exe", two_mb}});
             // 536'870'913 bytes, one more than 512 MiB.
             t.server->fault("/builds/launcher-3.1.3.zip", {{"body_bytes", (512u << 20) + 1}});
             return m;
         },
         "The download was damaged. Click to try again.", Archive::Missing, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        log->started.clear();
        std::optional<std::string> failure = run(job(c.prepare(*this)));
        // Also guards the later use of reported, which holds a value only if run returned one.
        ASSERT_TRUE(failure.has_value());
        if (!c.failure.empty()) {
            EXPECT_EQ(*failure, c.failure);
        }
        EXPECT_EQ(read_file(program), kOldProgram);
        EXPECT_FALSE(fs::exists(previous_program_path(program)));
        EXPECT_EQ(fs::exists(archive), c.archive == Archive::Left);
        // run leaves the whole failure in reported. A refused release must come with its digest,
        // and any other failure with an empty one, so that it can be tried again.
        EXPECT_EQ(reported->refused_sha256.empty(), !c.refused);
        EXPECT_TRUE(log->started.empty());
        EXPECT_TRUE(log->exits.empty());
    }
}

// The empty digest must stop the update before the archive is asked for, so the count of archive
// requests is checked as well as the message.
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
    // That text belongs to a failed write of the new program. Here the update has to stop earlier,
    // at moving the old one aside.
    EXPECT_NE(*failure, "couldn't write");
    EXPECT_EQ(read_file(program), kOldProgram);
    EXPECT_TRUE(mode_kept());
    EXPECT_TRUE(log->exits.empty());
}

TEST_F(SelfUpdate, ANewLauncherThatFailsIsUndoneRefusedAndThePortTakenBack) {
    // One release serves all the outcomes. Its zip lies directly in the temporary folder, outside
    // the two folders that SetUp empties.
    json manifest = publish({{"l.exe", std::string(2'000'000, 'E')}});
    const std::string digest = manifest["launcher_sha256"].get<std::string>();
    const ProgramStart outcomes[] = {ProgramStart::NotStarted, ProgramStart::Ended,
                                     ProgramStart::Silent, ProgramStart::OtherVersion,
                                     ProgramStart::EndedAfterReady};
    for (ProgramStart outcome : outcomes) {
        SCOPED_TRACE(static_cast<int>(outcome));
        SetUp();
        log->exits.clear();
        // The recorded effects hand this back as the result of starting the new launcher, so no
        // process runs.
        log->next_launcher = outcome;
        // Port 0 lets the system pick a free port; the job is then told which one it was.
        auto held = platform::listen_loopback(0);
        ASSERT_TRUE(held);
        SelfUpdateJob j = job(manifest);
        j.port = platform::local_port(*held);
        bool port_given_up = false;
        // The new launcher is started only once this one has let go of the port.
        j.give_up_port = [&] {
            // Proves the order of port and start. It relies on the list being emptied at the end
            // of each round.
            EXPECT_TRUE(log->started.empty());
            port_given_up = true;
            held.reset();
        };

        std::optional<std::string> failure = run(j);
        ASSERT_TRUE(failure.has_value());
        EXPECT_TRUE(port_given_up);
        EXPECT_EQ(read_file(program), kOldProgram) << "the previous program is back";
        EXPECT_TRUE(mode_kept());
        EXPECT_FALSE(fs::exists(previous_program_path(program)));
        EXPECT_EQ(reported->refused_sha256, digest);
        EXPECT_FALSE(reported->restore_failed);
        ASSERT_TRUE(reported->listener && reported->listener->valid()) << "the port is back";
        // The same number as before, not just some open port: the launcher must be reachable where
        // it was.
        EXPECT_EQ(platform::local_port(*reported->listener), j.port);
        EXPECT_TRUE(log->exits.empty()) << "the running launcher carries on";
        log->started.clear();
    }
}

TEST_F(SelfUpdate, APutBackThatFailsIsReported) {
    json manifest = publish({{"l.exe", std::string(2'000'000, 'E')}});
    // run builds its own effects, so this test changes one of them, calls run_self_update itself
    // and then collects the report with take_report.
    Effects effects = testing::recording_effects(log);
    // The previous program vanishes while the new one fails: nothing can be put back.
    effects.start_new_launcher = [](const fs::path& started, const std::vector<std::string>&,
                                    const NewProgramChecks&) {
        fs::remove(previous_program_path(started));
        return ProgramStart::Ended;
    };
    run_self_update(job(manifest), effects);
    ASSERT_TRUE(take_report());
    EXPECT_TRUE(reported->restore_failed);
    EXPECT_NE(reported->error.find("can't put the previous launcher back"), std::string::npos)
        << reported->error;
}

// Options that name a service address are kept in their order, even "--api=" with nothing after
// it. The program name and the one-off switches are dropped.
TEST(SelfUpdateArguments, OnlyTheServiceAddressesCarryOver) {
    CommandLine cl{{"zumbra-launcher", "--tray", "--site=http://127.0.0.1:5", "--update",
                    "--api=", "--shot=/tmp/x.png", "--no-self-update"}};
    EXPECT_EQ(restart_arguments(cl),
              (std::vector<std::string>{"--site=http://127.0.0.1:5", "--api="}));
    EXPECT_TRUE(restart_arguments(CommandLine{{"zumbra-launcher"}}).empty());
}

}  // namespace
}  // namespace zumbra
