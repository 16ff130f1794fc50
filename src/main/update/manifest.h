// A game's update manifest, read once when it arrives: every field the launcher uses, each
// already checked, with wrong types reading as missing.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/install/install.h"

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
    // When the manifest came signed: the "signed_at" its signature covers (Unix seconds).
    std::optional<std::int64_t> signed_at{};
    // The game the manifest says it is for ("id"): nothing without the key, empty when it is
    // not text.
    std::optional<std::string> id{};
    // The build in pieces: "index", "index_sha256", "index_size" and "packs" when all four are
    // there and well-formed (two addresses, 64 hexadecimal digits, a size from 1 byte to the
    // largest index file); nothing otherwise, and the archive serves alone.
    std::optional<PiecesSource> pieces{};
    bool operator==(const Manifest&) const = default;
};

// The manifest a fetched document holds; nothing unless it is an object with both "game" and
// "url" (of any type). Any other key is ignored.
std::optional<Manifest> read_manifest(const nlohmann::json& document);
// The manifest in these exact bytes when signature_text (one line of base64, a line end
// allowed) is the key's Ed25519 signature over them and they carry integer "signed_at" and
// "expires" with expires later than now (Unix seconds); nothing otherwise. The result carries
// signed_at.
std::optional<Manifest> read_signed_manifest(std::string_view bytes,
                                             std::string_view signature_text,
                                             std::span<const std::uint8_t> key, std::int64_t now);
// The build's manifest key (build::MANIFEST_PUBLIC_KEY) decoded; nothing when the build has
// none. A key that doesn't decode comes back empty, so it verifies nothing.
std::optional<std::vector<std::uint8_t>> build_manifest_key();
// True when the manifest may stand for the game it was fetched for: its "id" is that game's. A
// signed one must say so, since its signature covers nothing else that tells the games apart;
// an unsigned one, which the id can't protect, may also have none.
bool is_manifest_of(const Manifest& manifest, std::string_view game_id);
// True when the game may take a manifest signed at that time: not older than the newest one
// taken before, which the "[signed]" section of the settings keeps by game id. A newer one is
// recorded there (and saved). An unsigned one passes only when the build has no key.
bool accept_signed_at(LauncherApp& app, std::string_view game_id, const Manifest& manifest);
// True when an executable name stays inside the install folder: not empty, not absolute, no
// drive letter, no ".." part.
bool is_safe_exe_name(std::string_view name);
// The selected game's executable: the current manifest's safe "exe", else the game table's name.
std::string exe_name(const LauncherApp& app);

}  // namespace zumbra
