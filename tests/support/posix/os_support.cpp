/*
 * Gives the tests temporary folders, environment variables, links, file modes and the output of
 * other programs through POSIX calls. The functions keep no state between them, but set_env
 * changes the environment of the whole process, which program_output then hands to the program it
 * runs. Failures come back as nothing where the result is optional, and as exceptions from the
 * functions that make folders or links.
 */
#include "support/os_support.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "support/temp_dir.h"

namespace zumbra::testing {

std::filesystem::path make_temp_folder() {
    // mkdtemp replaces the X's in place, so afterwards the string is the path of the new folder.
    std::string pattern = (std::filesystem::temp_directory_path() / "zumbra-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

void set_env(const std::string& name, const std::optional<std::string>& value) {
    if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
    else
        ::unsetenv(name.c_str());
}

std::optional<unsigned> unix_mode(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    // Drops the file type and keeps the permission, setuid, setgid and sticky bits: 0100644
    // becomes 0644.
    return st.st_mode & 07777;
}

std::optional<std::string> program_output(const std::filesystem::path& program,
                                          const std::vector<std::string>& args) {
    std::vector<std::string> all = {program.string()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : all) argv.push_back(arg.data());
    argv.push_back(nullptr);
    int out[2];
    // Close-on-exec on both ends: the program keeps only the copy that dup2 puts on its standard
    // output, so the pipe ends when that is closed.
    if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
    pid_t pid = ::fork();
    if (pid == 0) {
        int null = ::open("/dev/null", O_RDWR);
        if (null < 0 || ::dup2(null, 0) < 0 || ::dup2(out[1], 1) < 0 || ::dup2(null, 2) < 0)
            ::_exit(127);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    if (pid < 0) {
        ::close(out[0]);
        return std::nullopt;
    }
    std::string text;
    char buffer[4096];
    // Read to the end before waiting: a program that fills the pipe would block and never exit if
    // the wait came first.
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // The child exits with 127 when its setup or execv fails. A program that itself exits with 127
    // and writes nothing looks the same; other exit codes are ignored.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127 && text.empty()) return std::nullopt;
    return text;
}

void make_link(const std::filesystem::path& target, const std::filesystem::path& link) {
    std::filesystem::create_symlink(target, link);
}

void remove_link(const std::filesystem::path& link) {
    std::filesystem::remove(link);
}

bool links_supported() {
    return true;
}

bool mapped_ipv4_reaches_ipv4_listeners() {
    return true;
}

std::string service_path(const std::filesystem::path& path) {
    return path.string();
}

void make_folder_chain(const std::filesystem::path& top, int depth) {
    std::filesystem::create_directories(top);
    // Each level is made relative to the open folder above it, so the chain can grow deeper than
    // the longest path the system accepts. A depth of 250 puts data.bin at levels 0, 100 and 200.
    int dir = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int level = 0; level < depth && dir >= 0; ++level) {
        if (level % 100 == 0) {
            int file = ::openat(dir, "data.bin", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            if (file >= 0) ::close(file);
        }
        // The parent is closed at every level, so long chains don't use up descriptors. A failure
        // leaves -1, which ends the loop and leads to the throw.
        int next = ::mkdirat(dir, "d", 0755) == 0
                       ? ::openat(dir, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                       : -1;
        ::close(dir);
        dir = next;
    }
    if (dir < 0) throw std::runtime_error("couldn't make the folder chain");
    ::close(dir);
}

}  // namespace zumbra::testing
