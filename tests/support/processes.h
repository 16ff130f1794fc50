// Child processes for end-to-end tests: programs started by hand (no shell) with a private
// environment, and a virtual X server to run the launcher's window in.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zumbra::testing {

// Copies a picture a test made into the build folder's test-output/ under `name`, for people to
// look at; nothing when ZUMBRA_BUILD_DIR isn't set, and failures are ignored.
void keep_test_output(const std::filesystem::path& picture, const std::string& name);

// Polls the condition every 50 ms until it holds (true) or the time is up (false).
bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds limit = std::chrono::seconds(30));

// The rest is built for Linux only (support/posix/processes.cpp): the end-to-end tests that use
// it don't run on Windows.

// A started program. It dies with the test process (PR_SET_PDEATHSIG), so a failing or aborted
// test never leaves a launcher or an X server behind.
struct Child {
    pid_t pid = -1;
    std::optional<int> status;  // as waitpid gave it, once reaped

    // True once the child has ended and been reaped; `block` waits for that.
    bool reap(bool block);
    void kill_and_reap();
};

// Starts args[0] with exactly env; stdout and stderr go to files, inherit_fd stays open.
Child spawn(const std::vector<std::string>& args, const std::vector<std::string>& env,
            const std::filesystem::path& out_file, const std::filesystem::path& err_file,
            int inherit_fd = -1);

// The test's environment with every folder the launcher (or Mesa) might write to moved below
// root, never the real home; APPDATA is `appdata` and DISPLAY `display` (when not empty).
std::vector<std::string> child_environment(const std::filesystem::path& root,
                                           const std::filesystem::path& appdata,
                                           const std::string& display);

// A shell command line's exit status (-1 when it didn't end normally) and standard output.
struct ShellRun {
    int status = -1;
    std::string out;
};
ShellRun run_shell(const std::string& command);
// Runs a shell command line and answers what it wrote to its standard output.
std::string run_command(const std::string& command);

// The program's full path from PATH, when it is installed.
std::optional<std::string> find_program(const std::string& name);

// Children of this process whose command name starts with `name`. A test that is a subreaper
// sees a game whose launcher has ended as its child too.
std::vector<pid_t> children_named(const std::string& name);

// An Xvfb of its own (1280 x 800 unless told), stopped when the record ends; throws when it
// doesn't start.
struct VirtualDisplay {
    Child server;
    std::string display;  // ":N"

    // `screen` as Xvfb takes it: WIDTHxHEIGHTxDEPTH.
    VirtualDisplay(const std::string& xvfb, const std::filesystem::path& root,
                   const std::string& screen = "1280x800x24");
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;
};

}  // namespace zumbra::testing
