/*
 * Gives tests scratch folders, small file helpers and environment changes that undo themselves.
 * The scoped types save the old values when constructed and put them back when destroyed, so
 * scopes that change the same variable must end in reverse order.
 */
#include "support/temp_dir.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

#include "core/platform/platform.h"
#include "core/text/path_text.h"
#include "support/os_support.h"

namespace zumbra::testing {

TempDir::TempDir() : path(make_temp_folder()) {}

TempDir::~TempDir() {
    // With an error code, a folder that can't be removed doesn't throw out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

ScopedAppData::ScopedAppData() {
    previous = platform::env("APPDATA");
    std::filesystem::create_directories(data());
    set_env("APPDATA", path_text(data()));
}

ScopedAppData::~ScopedAppData() {
    // This runs before dir is destroyed, so APPDATA no longer points at the folder when it is
    // removed.
    set_env("APPDATA", previous);
}

ScopedEnv::ScopedEnv(
    std::initializer_list<std::pair<const char*, std::optional<std::filesystem::path>>> values) {
    for (const auto& [name, value] : values) {
        // With A=0 outside, the list A=1, A=2 saves 0 and then 1; undoing it sets 1 and then 0.
        saved.emplace_back(name, platform::env(name));
        set_env(name, value ? std::optional<std::string>(path_text(*value)) : std::nullopt);
    }
}

ScopedEnv::ScopedEnv(const char* name, const char* value)
    : ScopedEnv({{name, value ? std::optional<std::filesystem::path>(path_from_text(value))
                              : std::nullopt}}) {}

ScopedEnv::~ScopedEnv() {
    // Backwards, so a name given twice ends with its first saved value.
    for (auto it = saved.rbegin(); it != saved.rend(); ++it) set_env(it->first, it->second);
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_file(const std::filesystem::path& path) {
    // A file that can't be opened reads as an empty string, the same as an empty file.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream buffer;
    buffer << in.rdbuf();
    return std::move(buffer).str();
}

std::vector<std::string> file_names(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        names.push_back(entry.path().filename().string());
    // The order in which a directory is listed is unspecified, so tests compare sorted names.
    std::sort(names.begin(), names.end());
    return names;
}

std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace zumbra::testing
