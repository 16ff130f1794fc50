// A fresh folder per test, removed afterwards, and APPDATA pointed into it so no test ever
// touches the real home folder.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zumbra::testing {

struct TempDir {
    std::filesystem::path path;
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
};

// Sets APPDATA to a folder inside a new TempDir for the scope, restoring the old value after.
struct ScopedAppData {
    TempDir dir;
    std::optional<std::string> previous;
    ScopedAppData();
    ~ScopedAppData();
    std::filesystem::path data() const { return dir.path / "appdata"; }
};

// Sets (a value) or unsets (nothing) environment variables for the scope, restoring them after.
struct ScopedEnv {
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    ScopedEnv(
        std::initializer_list<std::pair<const char*, std::optional<std::filesystem::path>>> values);
    // One variable; nullptr unsets it.
    ScopedEnv(const char* name, const char* value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
};

// Writes bytes to a file, creating folders.
void write_file(const std::filesystem::path& path, const std::string& bytes);
std::string read_file(const std::filesystem::path& path);
// The names of the entries of a folder, sorted; empty when it can't be listed.
std::vector<std::string> file_names(const std::filesystem::path& folder);
// Makes a chain of `depth` nested folders named "d" below `top`, with a small file every 100
// levels; far deeper than any path the system accepts, so it is made with *at calls. Throws
// std::runtime_error when a step fails. Linux builds only (support/posix/os_support.cpp).
void make_folder_chain(const std::filesystem::path& top, int depth);
// The Unix permission bits of a file (following links); nothing on Windows, whose files carry
// none, and nothing when the file can't be read.
std::optional<unsigned> unix_mode(const std::filesystem::path& path);
// ASCII upper case.
std::string upper(std::string text);

}  // namespace zumbra::testing
