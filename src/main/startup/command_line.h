// The command line and the two process-wide service addresses it may replace.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zumbra {

// Every argument, the program path included.
struct CommandLine {
    std::vector<std::string> args;
};

// The command line of the UTF-8 arguments, the program path first (platform::program_arguments).
CommandLine command_line_from(std::vector<std::string> args);
// True when an argument equals the flag exactly.
bool has_flag(const CommandLine& cl, std::string_view flag);
// The rest of the first argument that begins with the prefix (possibly empty).
std::optional<std::string> flag_value(const CommandLine& cl, std::string_view prefix);

// Sets the website and API bases from "--site=" and "--api="; called once, before any thread.
void apply_base_overrides(const CommandLine& cl);
// The website base without a trailing slash unless "--site=" gave one; paths are appended as-is.
std::string website_base();
std::string api_base();
// An address as given when it begins with "http", else the website base followed directly by it.
std::string site_url(std::string_view path);

}  // namespace zumbra
