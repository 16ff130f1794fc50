#include "core/shared/shared_files.h"

#include <fstream>
#include <optional>
#include <string>
#include <system_error>

#include "core/platform/platform.h"
#include "core/text/utf8.h"

namespace zumbra {
namespace {

namespace fs = std::filesystem;

fs::path account_file() { return shared_folder() / "account.cfg"; }

}  // namespace

fs::path shared_folder() {
    // One path part holding a forward slash, as the game engine names it.
    return platform::user_data_base() / "Godot" / "app_userdata/Zumbra Kestro";
}

void write_launcher_path() {
    fs::path folder = shared_folder();
    std::error_code ec;
    fs::create_directories(folder, ec);
    std::optional<fs::path> executable = platform::executable_path();
    if (!executable) return;
    std::string text = to_utf8_lossy(executable->string());
    std::ofstream out(folder / "launcher_path.txt", std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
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
