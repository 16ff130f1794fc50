// The Windows edition's programs under Wine, for the end-to-end tests that drive them from here.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zumbra::testing {

inline constexpr const char* kWine = "/usr/lib/wine/wine64";

// The Windows build folder named by ZUMBRA_WINDOWS_BUILD_DIR (scripts/test's Windows stage sets
// it); nothing when it is not set.
std::optional<std::filesystem::path> windows_build_dir();
// Windows programs end their lines with "\r\n".
std::string without_carriage_returns(std::string text);
// The text as one word of a shell command line, whatever it holds.
std::string shell_quoted(const std::string& text);
// The name Wine gives a path of this system (outside the prefix's drive C): "Z:\...".
std::string windows_name(const std::filesystem::path& path);
// child_environment (processes.h) plus Wine's own variables: the prefix, no debug output, and no
// Mono or Gecko to install into a fresh prefix.
std::vector<std::string> wine_environment(const std::filesystem::path& root,
                                          const std::filesystem::path& prefix,
                                          const std::string& display);

}  // namespace zumbra::testing
