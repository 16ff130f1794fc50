#include "support/wine.h"

#include <algorithm>
#include <cstdlib>

#include "support/processes.h"

namespace zumbra::testing {

std::optional<std::filesystem::path> windows_build_dir() {
    const char* dir = std::getenv("ZUMBRA_WINDOWS_BUILD_DIR");
    if (!dir || !*dir) return std::nullopt;
    return std::filesystem::path(dir);
}

std::string without_carriage_returns(std::string text) {
    std::erase(text, '\r');
    return text;
}

std::string shell_quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string windows_name(const std::filesystem::path& path) {
    std::string name = "Z:" + path.string();
    std::replace(name.begin(), name.end(), '/', '\\');
    return name;
}

std::vector<std::string> wine_environment(const std::filesystem::path& root,
                                          const std::filesystem::path& prefix,
                                          const std::string& display) {
    // Wine keeps APPDATA and USERPROFILE to its prefix, so the one given here goes unused.
    std::vector<std::string> env = child_environment(root, root / "unused", display);
    // Wine's variables of the caller (scripts/test exports its stage's prefix) must not win over
    // the test's: with a name twice in an environment, the first one counts.
    std::erase_if(env, [](const std::string& entry) { return entry.starts_with("WINE"); });
    env.push_back("WINEPREFIX=" + prefix.string());
    env.push_back("WINEDEBUG=-all");
    env.push_back("WINEDLLOVERRIDES=mscoree,mshtml=");
    return env;
}

}  // namespace zumbra::testing
