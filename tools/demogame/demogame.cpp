// A stand-in for the real games, shipped in the dev server's build archives under each game's
// file name. It tells which game it is from that name, holds the game's loopback port while it
// runs (that is how the launcher sees a game running) and prints what a launched game would
// notice: its arguments, the launcher version, its folder, its version file and who is logged
// in.
//
// It is not part of the launcher, so it makes its own system calls (system.h, one source per
// OS).
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/text/path_text.h"
#include "system.h"

namespace {

namespace fs = std::filesystem;

// Long enough for any manual test, short enough that a forgotten demo game goes away.
constexpr int max_seconds = 600;

struct Game {
    const char* id;
    const char* file_word;  // how the id appears in the executable name
    int port;               // 0: the game holds no port
};

constexpr Game games[] = {
    {"kestro", "kestro", 47731},
    {"varnik", "varnik", 0},
    {"olumbra", "olumbra", 47733},
};

struct Options {
    std::optional<std::string> launcher_version;
    int seconds = max_seconds;
    std::optional<int> port;
    int exit_code = 0;
};

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

const Game* game_from_file_name(std::string_view program) {
    std::string name = lower(zumbra::path_text(zumbra::path_from_text(program).filename()));
    for (const Game& g : games)
        if (name.find(g.file_word) != std::string::npos) return &g;
    return nullptr;
}

std::optional<int> parse_int(std::string_view text) {
    int value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Unknown or malformed options are reported and skipped: the launcher may pass more than this
// stand-in knows about.
Options parse_options(const std::vector<std::string>& args) {
    Options o;
    for (std::size_t i = 1; i < args.size(); ++i) {
        std::string_view arg = args[i];
        auto value_of = [&](std::string_view prefix) -> std::optional<std::string_view> {
            if (arg.substr(0, prefix.size()) != prefix) return std::nullopt;
            return arg.substr(prefix.size());
        };
        std::optional<int> number;
        if (auto v = value_of("--launcher=")) {
            o.launcher_version = std::string(*v);
        } else if (auto v = value_of("--seconds="); v && (number = parse_int(*v)) && *number >= 0) {
            o.seconds = *number;
        } else if (auto v = value_of("--port=");
                   v && (number = parse_int(*v)) && *number >= 0 && *number <= 65535) {
            o.port = *number;
        } else if (auto v = value_of("--exit-code="); v && (number = parse_int(*v))) {
            o.exit_code = *number;
        } else {
            std::fprintf(stderr, "ignoring option %s\n", args[i].c_str());
        }
    }
    return o;
}

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

std::string trim(std::string_view s) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return std::string(s);
}

// The value as the game's settings store writes it: quoted text with \\ \" \n \t escapes, or a
// bare word.
std::string unquote(std::string_view raw) {
    if (raw.size() < 2 || raw.front() != '"' || raw.back() != '"') return std::string(raw);
    raw = raw.substr(1, raw.size() - 2);
    std::string out;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '\\' || i + 1 == raw.size()) {
            out += raw[i];
            continue;
        }
        char next = raw[++i];
        out += next == 'n' ? '\n' : next == 't' ? '\t' : next;
    }
    return out;
}

// The keys of one section of a settings file.
std::map<std::string, std::string> read_section(const fs::path& file, std::string_view wanted) {
    std::map<std::string, std::string> values;
    std::istringstream lines(read_text(file));
    std::string line, section;
    while (std::getline(lines, line)) {
        line = trim(line);
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            section = line.substr(1, line.size() - 2);
            continue;
        }
        auto eq = line.find('=');
        if (section != wanted || eq == std::string::npos) continue;
        values[trim(std::string_view(line).substr(0, eq))] =
            unquote(trim(std::string_view(line).substr(eq + 1)));
    }
    return values;
}

// Where the games keep per-user data, the same place the launcher writes the account to.
fs::path user_data_base() {
    if (auto appdata = demogame::environment("APPDATA"); appdata && !appdata->empty())
        return zumbra::path_from_text(*appdata);
    if (auto xdg = demogame::environment("XDG_DATA_HOME");
        xdg && zumbra::path_from_text(*xdg).is_absolute())
        return zumbra::path_from_text(*xdg);
    return zumbra::path_from_text(demogame::environment("HOME").value_or("")) / ".local" / "share";
}

std::string account_line() {
    fs::path file = user_data_base() / "Godot" / "app_userdata" / "Zumbra Kestro" / "account.cfg";
    auto account = read_section(file, "account");
    if (!account["id"].empty() && !account["token"].empty())
        return "logged in as id " + account["id"];
    return "not logged in";
}

}  // namespace

int main(int argc, char** argv) {
    demogame::prepare_process();  // before any thread starts

    const std::vector<std::string> args = demogame::arguments(argc, argv);
    const std::string program = args.empty() ? std::string() : args.front();
    Options options = parse_options(args);
    const Game* game = game_from_file_name(program);
    std::printf("game %s\n", game ? game->id : "unknown");
    // Every argument as it arrived, each in brackets: what the launcher passed, and nothing more.
    std::string listed = "arguments";
    for (std::size_t i = 1; i < args.size(); ++i) listed += " [" + args[i] + "]";
    std::printf("%s\n", listed.c_str());
    if (options.launcher_version)
        std::printf("started by launcher %s\n", options.launcher_version->c_str());

    std::error_code ec;
    std::printf("working directory %s\n", zumbra::path_text(fs::current_path(ec)).c_str());
    fs::path version_file = demogame::executable_path(program).parent_path() / "version.txt";
    if (fs::exists(version_file, ec))
        std::printf("version %s\n", trim(read_text(version_file)).c_str());

    if (game && std::string_view(game->id) == "kestro") std::printf("%s\n", account_line().c_str());

    int port = options.port.value_or(game ? game->port : 0);
    if (port != 0) {
        if (!demogame::hold_port(port)) {
            std::fprintf(stderr, "port %d is already taken; is the game running already?\n", port);
            return 3;
        }
        std::printf("holding port %d\n", port);
    }

    demogame::wait_for_stop(options.seconds);
    std::printf("stopping\n");
    std::fflush(stdout);
    // Skips static destructors while the accept thread may still be running.
    std::_Exit(options.exit_code);
}
