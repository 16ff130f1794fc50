// The demo game as the launcher meets it: a copy of the built program under a game's file name,
// run as a real process in temporary folders.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>

#include "core/config/config_file.h"
#include "core/platform/platform.h"
#include "support/temp_dir.h"

extern char** environ;

namespace zumbra {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempDir;
using testing::write_file;

// Without ZUMBRA_BUILD_DIR the path is relative, so the tests then have to run from the folder
// that holds the built program.
fs::path built_demo_game() {
    const char* dir = std::getenv("ZUMBRA_BUILD_DIR");
    return fs::path(dir ? dir : ".") / "zumbra-demogame";
}

// The demo game copied into a fresh folder under the name the dev server ships it as.
struct Install {
    // Declared before exe because members are initialized in this order and exe is built from
    // dir.path.
    TempDir dir;
    fs::path exe;
    explicit Install(const std::string& file_name) : exe(dir.path / "game" / file_name) {
        fs::create_directories(exe.parent_path());
        // Throws when the program hasn't been built, so a test ends here and not later with a
        // puzzling spawn error.
        fs::copy_file(built_demo_game(), exe);
    }
};

// Binding port 0 lets the system pick a number. The socket goes out of scope on return, which
// leaves that number for the game to bind. A result of 0 means no socket could be opened.
std::uint16_t free_port() {
    auto socket = platform::listen_loopback(0);
    return socket ? platform::local_port(*socket) : 0;
}

// The parent's environment without the variables that pick the data folder, plus `set`.
std::vector<std::string> environment(const std::map<std::string, std::string>& set) {
    std::vector<std::string> out;
    for (char** e = environ; *e; ++e) {
        std::string_view entry = *e;
        std::string name(entry.substr(0, entry.find('=')));
        // Names are compared whole, so a variable that merely starts with HOME is kept. Dropping
        // the inherited three keeps the game away from the real data folder of whoever runs the
        // tests.
        if (name != "APPDATA" && name != "XDG_DATA_HOME" && name != "HOME") out.emplace_back(entry);
    }
    for (const auto& [name, value] : set) out.push_back(name + "=" + value);
    return out;
}

// A plain handle that cleans up nothing itself: finish() closes the output and reaps the process,
// so it is called once for a started game.
struct GameRun {
    pid_t pid = -1;
    int output = -1;  // the read end of the game's stdout
    std::string text;
};

GameRun start(const fs::path& exe, const std::vector<std::string>& args, const fs::path& work_dir,
              const std::map<std::string, std::string>& env) {
    int pipe_ends[2];
    // Close-on-exec shuts both pipe ends in the game. The duplicate placed on its stdout doesn't
    // inherit the flag, so that is the one write end the game keeps.
    if (::pipe2(pipe_ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
    // The folder changes before the program is executed, so a relative exe would be looked up
    // under work_dir.
    posix_spawn_file_actions_addchdir_np(&actions, work_dir.c_str());

    std::vector<std::string> argv_text{exe.string()};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<std::string> env_text = environment(env);
    // These pointers lead into argv_text and env_text, so both vectors must stay unchanged until
    // the spawn call has returned.
    std::vector<char*> argv, envp;
    for (auto& a : argv_text) argv.push_back(a.data());
    for (auto& e : env_text) envp.push_back(e.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);

    GameRun run;
    int error = ::posix_spawn(&run.pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data());
    // This clean-up runs whether or not the spawn worked. The parent has to give up its write end
    // too, or reading would never meet the end of the output once the game is gone.
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_ends[1]);
    run.output = pipe_ends[0];
    if (error != 0) throw std::runtime_error("spawn failed");
    return run;
}

// Reads output until it holds `marker` or the game closes its output; false on time-out.
bool read_until(GameRun& run, std::string_view marker, std::chrono::milliseconds timeout = 5s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // An empty marker would be found at position 0 at once, so it is tested apart and means "read
    // to the end".
    while (marker.empty() || run.text.find(marker) == std::string::npos) {
        // The time left is worked out anew on each round, so a game that keeps printing can't
        // stretch the time-out.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{run.output, POLLIN, 0};
        // The sign is checked first because poll waits without limit when given a negative time.
        if (left <= 0ms || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
        char buffer[4096];
        ssize_t n = ::read(run.output, buffer, sizeof buffer);
        // When the output ends before a marker has shown up, the wait has failed; with an empty
        // marker the end is just what was awaited.
        if (n <= 0) return marker.empty();
        // New bytes join the earlier text before the next search, so a marker split over two reads
        // is still found.
        run.text.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
}

// Waits for the end; the exit status, or -1 when the game did not exit normally.
int finish(GameRun& run) {
    // Draining the pipe before waitpid matters: a game blocked on a full pipe would never reach
    // its exit.
    read_until(run, "", 10s);
    ::close(run.output);
    int status = 0;
    ::waitpid(run.pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Text after the last newline is left out: "a\nb" gives just "a", so a half-written line doesn't
// count.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        out.push_back(text.substr(start, end - start));
    return out;
}

// Compares whole lines, so "game olumbra" isn't found inside a longer line.
bool has_line(const std::string& text, const std::string& line) {
    auto all = lines(text);
    return std::find(all.begin(), all.end(), line) != all.end();
}

TEST(DemoGame, HoldsItsPortWhileItRuns) {
    Install game("ZumbraOlumbra.exe");
    write_file(game.exe.parent_path() / "version.txt", "1.4.0\n");
    // The working folder differs from the program's folder, where version.txt lies, so the version
    // line shows that the file is looked up beside the program.
    fs::path work_dir = game.dir.path / "work";
    fs::create_directories(work_dir);
    std::uint16_t port = free_port();
    ASSERT_NE(port, 0);

    // Taken before the spawn, so the two seconds checked below cover the game's whole life.
    auto started = std::chrono::steady_clock::now();
    GameRun run =
        start(game.exe, {"--launcher=3.1.2", "--seconds=2", "--port=" + std::to_string(port)},
              work_dir, {{"APPDATA", game.dir.path.string()}});
    // The newline belongs to the marker: without it "holding port 4000" would also match port
    // 40001. Once the line is seen, the game has announced the port and the probes below can
    // begin.
    ASSERT_TRUE(read_until(run, "holding port " + std::to_string(port) + "\n")) << run.text;
    EXPECT_FALSE(platform::listen_loopback(port).has_value()) << "the port must be held";
    EXPECT_TRUE(platform::connect_loopback(port, 1s).has_value());
    EXPECT_EQ(finish(run), 0) << run.text;
    EXPECT_GE(std::chrono::steady_clock::now() - started, 2s);
    EXPECT_TRUE(platform::listen_loopback(port).has_value()) << "the port must be freed on exit";

    for (const std::string& line :
         {std::string("game olumbra"),
          "arguments [--launcher=3.1.2] [--seconds=2] [--port=" + std::to_string(port) + "]",
          std::string("started by launcher 3.1.2"), "working directory " + work_dir.string(),
          std::string("version 1.4.0")})
        EXPECT_TRUE(has_line(run.text, line)) << line << " missing from\n" << run.text;
    EXPECT_EQ(run.text.find("logged in"), std::string::npos) << "only kestro reads the account";
}

// No --seconds is given, so the end comes from the signal. A status of 7 shows that the game
// handled it, since death by signal would make finish() return -1.
TEST(DemoGame, EndsOnTerminationWithItsExitCode) {
    Install game("ZumbraOlumbra.exe");
    std::uint16_t port = free_port();
    auto started = std::chrono::steady_clock::now();
    GameRun run = start(game.exe, {"--exit-code=7", "--port=" + std::to_string(port)},
                        game.dir.path, {{"APPDATA", game.dir.path.string()}});
    // Signalling only after this line makes sure the game is up; an earlier SIGTERM could end it
    // by the default action.
    ASSERT_TRUE(read_until(run, "holding port")) << run.text;
    ::kill(run.pid, SIGTERM);
    EXPECT_EQ(finish(run), 7);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_FALSE(has_line(run.text, "version")) << "no version.txt, no version line";
}

TEST(DemoGame, RefusesAPortThatIsTaken) {
    Install game("ZumbraOlumbra.exe");
    // The holder lives until the test returns, so the port stays taken for the game's whole run.
    auto holder = platform::listen_loopback(0);
    ASSERT_TRUE(holder.has_value());
    std::uint16_t port = platform::local_port(*holder);
    GameRun run = start(game.exe, {"--seconds=5", "--port=" + std::to_string(port)}, game.dir.path,
                        {{"APPDATA", game.dir.path.string()}});
    EXPECT_EQ(finish(run), 3);
    EXPECT_EQ(run.text.find("holding port"), std::string::npos);
}

TEST(DemoGame, KnowsItsGameFromItsFileName) {
    const std::pair<const char*, const char*> cases[] = {
        {"ZumbraKestro.exe", "game kestro"},
        {"ZumbraVarnik.exe", "game varnik"},
        {"ZumbraOlumbra.exe", "game olumbra"},
        {"zumbra-demogame", "game unknown"},
    };
    // Each name gets an Install of its own; the same binary is copied every time, so the file name
    // alone accounts for the different first word.
    for (auto [file_name, line] : cases) {
        Install game(file_name);
        GameRun run = start(game.exe, {"--seconds=0", "--port=0"}, game.dir.path,
                            {{"APPDATA", game.dir.path.string()}});
        EXPECT_EQ(finish(run), 0) << file_name;
        EXPECT_TRUE(has_line(run.text, line)) << file_name << ":\n" << run.text;
        EXPECT_FALSE(has_line(run.text, "started by launcher")) << file_name;
        EXPECT_TRUE(has_line(run.text, "arguments [--seconds=0] [--port=0]")) << file_name;
    }
    // The varnik copy holds no port of its own.
    Install varnik("ZumbraVarnik.exe");
    GameRun run = start(varnik.exe, {"--seconds=0"}, varnik.dir.path,
                        {{"APPDATA", varnik.dir.path.string()}});
    EXPECT_EQ(finish(run), 0);
    EXPECT_EQ(run.text.find("holding port"), std::string::npos) << run.text;
}

TEST(DemoGame, KestroTellsWhoIsLoggedIn) {
    // The launcher's own writer, so the two sides agree on quoting.
    ConfigFile written;
    set_text(written, "account", "id", "q\"x\\y");
    set_text(written, "account", "token", "abc");
    struct Case {
        const char* name;
        std::optional<std::string> file;  // nothing: no account file at all
        const char* data_variable;        // the variable that names the file's base folder
        const char* expected;
    };
    const Case cases[] = {
        {"logged in", "[account]\n\nid=\"7f3a90c1\"\ntoken=\"abc\"\n\n", "APPDATA",
         "logged in as id 7f3a90c1"},
        {"escapes", "[account]\nid=\"a\\\"b\\\\c\\td\"\ntoken=\"abc\"\n", "APPDATA",
         "logged in as id a\"b\\c\td"},
        {"launcher's file", format_config(written), "APPDATA", "logged in as id q\"x\\y"},
        {"no file", std::nullopt, "APPDATA", "not logged in"},
        {"no token", "[account]\nid=\"7f3a90c1\"\ntoken=\"\"\n", "APPDATA", "not logged in"},
        {"no id", "[account]\nid=\"\"\ntoken=\"abc\"\n", "APPDATA", "not logged in"},
        {"other section", "[other]\nid=\"7f3a90c1\"\ntoken=\"abc\"\n", "APPDATA", "not logged in"},
        {"data home", "[account]\nid=\"d4\"\ntoken=\"abc\"\n", "XDG_DATA_HOME",
         "logged in as id d4"},
        {"home", "[account]\nid=\"h5\"\ntoken=\"abc\"\n", "HOME", "logged in as id h5"},
    };
    // A fresh folder for each case, so no account file is left over from the one before.
    for (const Case& c : cases) {
        Install game("ZumbraKestro.exe");
        fs::path base = game.dir.path / "data";
        fs::path home = game.dir.path / "home";
        // HOME points into the temporary folder in each case, so a fallback lookup can't reach a
        // real account.
        std::map<std::string, std::string> env{{"HOME", home.string()}};
        // The relative XDG_DATA_HOME has to be passed over, which leaves .local/share under HOME
        // as the base. In the other cases the named variable gives the base itself.
        if (std::string_view(c.data_variable) == "HOME") {
            base = home / ".local" / "share";
            env["XDG_DATA_HOME"] = "relative/is/ignored";
        } else {
            env[c.data_variable] = base.string();
        }
        if (c.file)
            write_file(base / "Godot" / "app_userdata" / "Zumbra Kestro" / "account.cfg", *c.file);
        GameRun run = start(game.exe, {"--seconds=0", "--port=0"}, game.dir.path, env);
        EXPECT_EQ(finish(run), 0) << c.name;
        EXPECT_TRUE(has_line(run.text, c.expected)) << c.name << ":\n" << run.text;
    }
}

}  // namespace
}  // namespace zumbra
