// A game's update manifest, read once when it arrives: every field the launcher uses, each
// already checked, with wrong types reading as missing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace zumbra {

struct LauncherApp;

struct Manifest {
    // The newest build's version as version_text (so the marker file gets the same text the
    // installed one is compared with); empty when missing or not text.
    std::string game{};
    std::string url{};       // the build archive; empty when missing or not text
    std::string sha256{};    // the archive's digest in any letter case; empty = not checked
    std::uint64_t size = 0;  // the archive's bytes when a non-negative integer; 0 = unknown
    std::string exe{};       // the program inside the build when "exe" is a safe name; else empty
    std::optional<std::string> exe_as_sent{};  // "exe" when it is text, safe or not
    std::string launcher{};  // the newest launcher as version_text; empty when missing or not text
    std::string launcher_url{};     // empty when missing or not text
    std::string launcher_sha256{};  // empty when missing or not text
    bool operator==(const Manifest&) const = default;
};

// The manifest a fetched document holds; nothing unless it is an object with both "game" and
// "url" (of any type). Any other key is ignored.
std::optional<Manifest> read_manifest(const nlohmann::json& document);
// True when an executable name stays inside the install folder: not empty, not absolute, no
// drive letter, no ".." part.
bool is_safe_exe_name(std::string_view name);
// The selected game's executable: the current manifest's safe "exe", else the game table's name.
std::string exe_name(const LauncherApp& app);

}  // namespace zumbra
