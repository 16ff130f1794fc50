#include "core/shared/shared_files.h"

#include <optional>
#include <string>
#include <system_error>

#include "core/platform/platform.h"
#include "core/text/path_text.h"
#include "core/text/utf8.h"

namespace zumbra {
namespace {

namespace fs = std::filesystem;

constexpr const char* kGameName = "Zumbra Kestro";
constexpr const char* kAccountFile = "account.cfg";
constexpr const char* kLauncherPathFile = "launcher_path.txt";

fs::path account_file() {
    return shared_folder() / kAccountFile;
}

// Where earlier launchers put the shared files, below the launcher's own user data base: on
// Linux not where the game looks.
fs::path earlier_shared_folder() {
    return platform::user_data_base() / "Godot" / ("app_userdata/" + std::string(kGameName));
}

// Moves `from` to `to` unless something is at `to` already; that is never replaced, even when
// it appears meanwhile (a link fails on an existing name). Failures are silent.
void move_unless_there(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    if (!fs::is_regular_file(fs::symlink_status(from, ec))) return;
    if (fs::exists(fs::symlink_status(to, ec))) return;
    fs::create_hard_link(from, to, ec);
    if (ec) {
        // A file system without hard links: a copy, which also refuses an existing file.
        if (ec == std::errc::file_exists || !fs::copy_file(from, to, fs::copy_options::none, ec))
            return;
    }
    fs::remove(from, ec);
}

// Brings the files an earlier launcher left in its place over to the shared folder, once: what
// moved is gone from there, and a file the shared folder already has is kept.
void move_earlier_shared_files(const fs::path& folder) {
    const fs::path earlier = earlier_shared_folder();
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(earlier, ec))) return;
    if (fs::equivalent(earlier, folder, ec) || earlier == folder) return;
    for (const char* name : {kAccountFile, kLauncherPathFile})
        move_unless_there(earlier / name, folder / name);
    // Empty folders only, up to and with "Godot"; anything else left there stays.
    fs::path gone = earlier;
    for (int level = 0; level < 3 && fs::remove(gone, ec); ++level) gone = gone.parent_path();
}

}  // namespace

fs::path shared_folder() {
    return platform::game_engine_user_folder(kGameName);
}

void write_launcher_path() {
    fs::path folder = shared_folder();
    std::error_code ec;
    fs::create_directories(folder, ec);
    move_earlier_shared_files(folder);
    std::optional<fs::path> executable = platform::executable_path();
    if (!executable) return;
    std::string text = to_utf8_lossy(path_text(*executable));
    // Replaced whole, never written through: a link planted at the name is replaced itself.
    platform::write_file_durably(folder / kLauncherPathFile, text, 0644);
}

ConfigFile read_account_file() {
    fs::path file = account_file();
    return load_config_bytes(file).value_or(ConfigFile{file, {}});
}

void save_account_file(std::string_view id, std::string_view token) {
    std::optional<ConfigFile> config = load_config_bytes(account_file());
    if (!config) return;
    set_text(*config, "account", "id", id);
    set_text(*config, "account", "token", token);
    save_config(*config);
}

}  // namespace zumbra
