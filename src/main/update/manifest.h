// Reading a game's update manifest, kept as the JSON the web service sent: keys are read on
// demand, and wrong types read as missing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "main/app/launcher_app.h"

namespace zumbra {

// Makes the texts of a fetched manifest that the launcher shows and records fit for that: the
// versions "game" and "launcher" become version_text (the marker file gets the same text the
// installed one is compared with). Other keys and other types stay as they are.
void tidy_manifest(nlohmann::json& manifest);
// An object that has both "game" and "url" (of any type).
bool is_usable_manifest(const nlohmann::json& manifest);
// The key's value when it is a JSON string, else empty.
std::string manifest_text(const nlohmann::json& manifest, const char* key);
// "size" when it is a non-negative integer, else 0 (unknown).
std::uint64_t manifest_size(const nlohmann::json& manifest);
// True when an executable name stays inside the install folder: not empty, not absolute, no
// drive letter, no ".." part.
bool is_safe_exe_name(std::string_view name);
// The selected game's executable: the manifest's "exe" when it is a safe text, else the game
// table's name.
std::string exe_name(const LauncherApp& app);
// Dotted version order: each piece a signed 64-bit number (anything else, 0), missing pieces 0;
// the first differing piece decides.
bool version_newer(std::string_view a, std::string_view b);

}  // namespace zumbra
