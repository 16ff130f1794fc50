// Processes and the environment on Linux.
// Implemented: program_arguments (argv as given), env, executable_path (/proc/self/exe), Process,
// start_process (posix_spawn with only the standard streams and one handed-on descriptor, default
// signal handling), process_running and kill_process (a process descriptor from pidfd_open and
// waitid), release_process (a detached thread reaps the process when it ends), open_with_desktop
// (xdg-open looked up in PATH), let_others_take_foreground (nothing to do), exit_now (_Exit).
// Limits: on a kernel without process descriptors (before 5.3) a process is known by its id
// only; a kernel that has them but can't wait on one (5.3) makes every wait fail, which counts
// as ended. Each released process holds a thread until it ends. Needs glibc 2.34 (closefrom in
// posix_spawn).
#include <fcntl.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <string_view>
#include <thread>
#include <utility>

#include "core/platform/platform.h"

namespace zumbra::platform {

std::vector<std::string> program_arguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

std::optional<std::string> env(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

std::optional<std::filesystem::path> executable_path() {
    char buffer[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buffer) return std::nullopt;
    return std::filesystem::path(std::string(buffer, static_cast<std::size_t>(n)));
}

// The backend's view of a Process: `native_` is a process file descriptor (never reused while
// open, unlike a process id), or -1 on a kernel without them, where only the id is held.
struct ProcessAccess {
    static Process make(int fd, pid_t pid) {
        Process process;
        process.native_ = fd;
        process.id_ = pid;
        return process;
    }
    // Whether the handle holds a real process of this program (not empty, not a stand-in).
    static bool holds_real(const Process& process) {
        return process.id_ != 0 && !process.stand_in_;
    }
    static int fd(const Process& process) { return static_cast<int>(process.native_); }
    static pid_t pid(const Process& process) { return static_cast<pid_t>(process.id_); }
    // Empties the handle, so its destructor does nothing.
    static void forget(Process& process) {
        process.native_ = -1;
        process.id_ = 0;
        process.stand_in_ = false;
    }
    static void make_stand_in(Process& process, std::int64_t id) {
        process.id_ = id;
        process.stand_in_ = true;
    }
    static void swap(Process& a, Process& b) {
        std::swap(a.native_, b.native_);
        std::swap(a.id_, b.id_);
        std::swap(a.stand_in_, b.stand_in_);
    }
};

namespace {

std::optional<int> open_process_fd(pid_t pid) {
#ifdef SYS_pidfd_open
    long fd = ::syscall(SYS_pidfd_open, pid, 0);
    if (fd >= 0) return static_cast<int>(fd);  // always close-on-exec
#endif
    return std::nullopt;
}

// One wait on the process; true when it has not ended. `block` waits for the end.
bool wait_on(int fd, pid_t pid, bool block) {
    int flags = WEXITED | (block ? 0 : WNOHANG);
    siginfo_t info{};
    int r;
    do {
        info.si_pid = 0;
        r = fd >= 0 ? ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(fd), &info, flags)
                    : ::waitid(P_PID, static_cast<id_t>(pid), &info, flags);
    } while (r < 0 && errno == EINTR);
    return r == 0 && info.si_pid == 0;
}

// Hands the process to a thread that reaps it when it ends and then closes its descriptor.
void release_real(Process& process) {
    if (!ProcessAccess::holds_real(process)) return;
    int fd = ProcessAccess::fd(process);
    pid_t pid = ProcessAccess::pid(process);
    ProcessAccess::forget(process);
    std::thread([fd, pid] {
        wait_on(fd, pid, true);
        if (fd >= 0) ::close(fd);
    }).detach();
}

// This process's environment with `variable` set to `value` (added or replacing the old value).
std::vector<std::string> environment_with(const std::string& variable, const std::string& value) {
    std::vector<std::string> words;
    const std::string prefix = variable + "=";
    for (char** entry = environ; *entry; ++entry)
        if (!std::string_view(*entry).starts_with(prefix)) words.emplace_back(*entry);
    words.push_back(prefix + value);
    return words;
}

std::vector<char*> pointers_to(std::vector<std::string>& words) {
    std::vector<char*> pointers;
    for (std::string& word : words) pointers.push_back(word.data());
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

Process::Process(Process&& other) noexcept {
    ProcessAccess::swap(*this, other);
}

Process& Process::operator=(Process&& other) noexcept {
    if (this != &other) {
        release_real(*this);
        ProcessAccess::forget(*this);
        ProcessAccess::swap(*this, other);
    }
    return *this;
}

Process::~Process() {
    release_real(*this);
}

Process Process::stand_in(std::int64_t id) {
    Process process;
    ProcessAccess::make_stand_in(process, id);
    return process;
}

std::optional<Process> start_process(const std::filesystem::path& program,
                                     const std::vector<std::string>& args,
                                     const std::filesystem::path& folder,
                                     const std::optional<HandedOn>& hand_on) {
    std::vector<std::string> words{program.native()};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv = pointers_to(words);

    // A handed-on descriptor always becomes descriptor 3 of the child. One that already is 3
    // here is copied first: a dup2 onto itself would keep its close-on-exec flag.
    constexpr int kHandedFd = 3;
    int handed = -1;
    if (hand_on) {
        handed = static_cast<int>(hand_on->handle);
        if (handed == kHandedFd) handed = ::fcntl(handed, F_DUPFD_CLOEXEC, kHandedFd + 1);
        if (handed < 0) return std::nullopt;
    }
    std::vector<std::string> env_words;
    if (hand_on) env_words = environment_with(hand_on->variable, std::to_string(kHandedFd));
    std::vector<char*> envp = pointers_to(env_words);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attributes);
    // Only the three standard streams go to the game: a listener such as the instance port
    // must not stay held by a game that outlives the launcher.
    if (!folder.empty()) ::posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    if (hand_on) ::posix_spawn_file_actions_adddup2(&actions, handed, kHandedFd);
    ::posix_spawn_file_actions_addclosefrom_np(&actions, hand_on ? kHandedFd + 1 : 3);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    ::posix_spawnattr_setsigdefault(&attributes, &all);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = 0;
    int error = ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(),
                              hand_on ? envp.data() : environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
    if (hand_on && handed != static_cast<int>(hand_on->handle)) ::close(handed);
    if (error != 0) return std::nullopt;
    // The child is not reaped before a wait, so its descriptor can still be opened.
    return ProcessAccess::make(open_process_fd(pid).value_or(-1), pid);
}

bool process_running(const Process& process) {
    if (!ProcessAccess::holds_real(process)) return false;
    return wait_on(ProcessAccess::fd(process), ProcessAccess::pid(process), false);
}

void kill_process(Process process) {
    if (!ProcessAccess::holds_real(process)) return;
    int fd = ProcessAccess::fd(process);
    pid_t pid = ProcessAccess::pid(process);
    ProcessAccess::forget(process);
    if (fd >= 0) {
#ifdef SYS_pidfd_send_signal
        ::syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0);
#endif
    } else {
        ::kill(pid, SIGKILL);
    }
    wait_on(fd, pid, true);
    if (fd >= 0) ::close(fd);
}

void release_process(Process process) {
    release_real(process);
}

void let_others_take_foreground() {
    // X11 and Wayland desktops decide focus themselves; there is no right to hand on.
}

void open_with_desktop(const std::string& target) {
    // The opener is looked up in PATH like a shell would, but started directly: the target
    // stays one argument whatever it holds.
    auto path = env("PATH").value_or("/usr/local/bin:/usr/bin:/bin");
    for (std::size_t start = 0; start <= path.size();) {
        std::size_t end = path.find(':', start);
        if (end == std::string::npos) end = path.size();
        std::filesystem::path opener =
            std::filesystem::path(path.substr(start, end - start)) / "xdg-open";
        start = end + 1;
        if (opener.is_relative() || ::access(opener.c_str(), X_OK) != 0) continue;
        if (auto process = start_process(opener, {target}, "/"))
            release_process(std::move(*process));
        return;
    }
}

void exit_now(int status) {
    std::fflush(nullptr);  // the screenshot line must reach a pipe before the process ends
    std::_Exit(status);
}

std::int64_t current_process_id() {
    return ::getpid();
}

}  // namespace zumbra::platform
