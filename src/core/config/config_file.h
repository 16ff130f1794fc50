// Sectioned key=value settings file, shared by "launcher.cfg" and the game's "account.cfg".
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace zumbra {

struct ConfigFile {
    std::filesystem::path path;
    // Both levels ordered byte-wise, so a save writes sections and keys sorted.
    std::map<std::string, std::map<std::string, std::string>> sections;
};

// Reads the file; never fails: an unreadable or non-UTF-8 file gives no sections but keeps the
// path. Only a regular file of at most 1 MiB is read (platform::read_small_file): a pipe, a
// folder or a larger file counts as unreadable, and reading never waits.
ConfigFile load_config(const std::filesystem::path& path);
// Reads a file that another program writes too, taking its bytes as they are whatever their
// encoding, so a save gives back every key and value it didn't change. No file gives no
// sections; a file that is there but can't be read (as load_config) gives nothing.
std::optional<ConfigFile> load_config_bytes(const std::filesystem::path& path);
// Parses file text (the reader behind load_config).
ConfigFile parse_config(std::string_view text, std::filesystem::path path = {});
// The written form: "[name]\n\n", then "key=value\n" per key, then "\n", per section.
std::string format_config(const ConfigFile& config);

// The value unquoted and unescaped when it is a quoted text, the raw value otherwise.
std::string get_text(const ConfigFile& config, std::string_view section, std::string_view key,
                     std::string_view fallback);
// True for exactly "true", false for exactly "false", the fallback for anything else.
bool get_bool(const ConfigFile& config, std::string_view section, std::string_view key,
              bool fallback);
// Stores the text quoted, with backslash, double quote and line feed escaped.
void set_text(ConfigFile& config, std::string_view section, std::string_view key,
              std::string_view text);
// Stores the value as it is (used for the bare words true and false).
void set_raw(ConfigFile& config, std::string_view section, std::string_view key,
             std::string_view value);
// Rewrites the whole file at its path, creating missing folders; failures are silent and leave
// the old file untouched.
void save_config(const ConfigFile& config);

}  // namespace zumbra
