// The launcher replacing its own program on Linux: a write that fails on a file size limit, and
// real new launchers (shell scripts) that die, hang or take over.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <filesystem>

#include "core/install/replace_program.h"
#include "main/app/effects.h"
#include "net/self_update_fixture.h"
#include "support/temp_dir.h"

namespace zumbra {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using self_update_tests::kOldProgram;
using self_update_tests::SelfUpdate;
using testing::read_file;
using testing::write_file;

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
        j.watch = watch;
        run_self_update(j, effects());
        std::optional<std::string> failure;
        while (auto message = channel.second.try_receive())
            if (auto* failed = std::get_if<SelfUpdateFailed>(&*message)) failure = failed->error;
        return failure;
    }
    pid_t new_pid() const { return std::stoi(read_file(pid_file)); }
    std::chrono::milliseconds watch{300};
};

// A stand-in's report that it runs, as the given version.
std::string report(const std::string& version) {
    return "printf 'ready " + version + "\\n' >&\"$ZUMBRA_LAUNCHER_READY\"\n";
}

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
        {"reports the running version", report("3.1.2") + "exec sleep 600",
         "the new launcher is not the version announced"},
        {"reports, then dies a moment later", report("3.1.3") + "sleep 0.1\nexit 0",
         "the new launcher ended right after it came up"},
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
        run_real(introduce() + "printf 'hello\\n' >&\"$ZUMBRA_LAUNCHER_READY\"\n" +
                 report("3.1.3") + "exec sleep 600");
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

}  // namespace
}  // namespace zumbra
