/*
 * Turns a game's update document into a Manifest and decides whether the launcher may take it.
 * read_signed_manifest verifies the raw bytes, parses them and hands the document to
 * read_manifest, which an unsigned document enters directly. Afterwards the presence of signed_at
 * tells the two kinds apart. is_manifest_of and accept_signed_at then judge the result, in that
 * order, because the second writes to app.config and another game's manifest must not move the
 * stored time.
 */
#include "main/update/manifest.h"

#include <charconv>

#include <nlohmann/json.hpp>

#include "build_config.h"
#include "core/catalogue/catalogue.h"
#include "core/chunks/build_index.h"
#include "core/config/config_file.h"
#include "core/json/json.h"
#include "core/locations/locations.h"
#include "core/platform/platform.h"
#include "core/text/ascii.h"
#include "core/text/base64.h"
#include "main/app/launcher_app.h"

namespace zumbra {
namespace {

// "size" when it is a non-negative integer, else 0 (unknown).
std::uint64_t size_of(const nlohmann::json& document) {
    auto it = document.find("size");
    if (it == document.end() || !it->is_number_integer()) return 0;
    // The JSON library stores a non-negative number parsed from text as unsigned, so a size above
    // INT64_MAX comes through whole here. A negative one takes the signed path below, where -5
    // gives 0.
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    std::int64_t value = it->get<std::int64_t>();
    return value > 0 ? static_cast<std::uint64_t>(value) : 0;
}

// The value when the key holds a JSON integer that fits 64 signed bits.
std::optional<std::int64_t> integer_of(const nlohmann::json& document, const char* key) {
    auto it = document.find(key);
    if (it == document.end() || !it->is_number_integer()) return std::nullopt;
    // The conversion to a signed value has no range check of its own: 9223372036854775808 would
    // come back negative, so it reads as missing instead.
    if (it->is_number_unsigned() && it->get<std::uint64_t>() > INT64_MAX) return std::nullopt;
    return it->get<std::int64_t>();
}

// The four fields of a build in pieces, when each is there and well-formed.
std::optional<PiecesSource> pieces_of(const nlohmann::json& document) {
    PiecesSource pieces{text_field(document, "index"),
                        ascii_lower(text_field(document, "index_sha256")), 0,
                        text_field(document, "packs")};
    std::optional<std::int64_t> size = integer_of(document, "index_size");
    // One bad field drops the whole set. The digest was lowered above, so upper-case digits pass
    // this test, and the sign is tested ahead of the cast, which would turn -1 into a huge size.
    if (pieces.index_url.empty() || pieces.packs_url.empty() || pieces.index_sha256.size() != 64 ||
        pieces.index_sha256.find_first_not_of("0123456789abcdef") != std::string::npos || !size ||
        *size <= 0 || static_cast<std::uint64_t>(*size) > kLargestIndexFile)
        return std::nullopt;
    pieces.index_size = static_cast<std::uint64_t>(*size);
    return pieces;
}

// The 64 signature bytes of a .sig file: one base64 line, a line end allowed.
std::optional<std::vector<std::uint8_t>> signature_bytes(std::string_view text) {
    // The "\n" has to come off first, or the "\r" of a "\r\n" end would not be last and would
    // stay. One line end is removed, not several.
    if (text.ends_with('\n')) text.remove_suffix(1);
    if (text.ends_with('\r')) text.remove_suffix(1);
    auto bytes = base64_decode(text);
    // The caller lays a fixed 64-byte span over this data, so no other length may get through.
    if (!bytes || bytes->size() != 64) return std::nullopt;
    return bytes;
}

}  // namespace

std::optional<Manifest> read_signed_manifest(std::string_view bytes,
                                             std::string_view signature_text,
                                             std::span<const std::uint8_t> key, std::int64_t now) {
    auto signature = signature_bytes(signature_text);
    // first<32>() below requires at least 32 bytes. The empty key that build_manifest_key gives
    // for undecodable text also ends here.
    if (!signature || key.size() != 32) return std::nullopt;
    // The signature goes first: nothing of an unsigned document is read, not even its JSON.
    if (!platform::verify_ed25519(key.first<32>(), bytes,
                                  std::span<const std::uint8_t, 64>(signature->data(), 64)))
        return std::nullopt;
    std::optional<nlohmann::json> document = parse_json(bytes);
    if (!document || !document->is_object()) return std::nullopt;
    std::optional<std::int64_t> signed_at = integer_of(*document, "signed_at");
    std::optional<std::int64_t> expires = integer_of(*document, "expires");
    // With expires at 1000 the manifest passes at 999 and is refused from 1000 on.
    if (!signed_at || !expires || *expires <= now) return std::nullopt;
    std::optional<Manifest> manifest = read_manifest(*document);
    // read_manifest never fills signed_at, even when the document has that key, so an unsigned
    // document can't pass for a signed one.
    if (manifest) manifest->signed_at = signed_at;
    return manifest;
}

std::optional<std::vector<std::uint8_t>> build_manifest_key() {
    std::string_view text = build::MANIFEST_PUBLIC_KEY;
    if (text.empty()) return std::nullopt;
    // A failed decode still returns a filled optional, so callers that test for a key don't fall
    // back to unsigned manifests.
    return base64_decode(text).value_or(std::vector<std::uint8_t>{});
}

bool is_manifest_of(const Manifest& manifest, std::string_view game_id) {
    if (manifest.id) return *manifest.id == game_id;
    return !manifest.signed_at;
}

bool accept_signed_at(LauncherApp& app, std::string_view game_id, const Manifest& manifest) {
    // A build with a key takes nothing unsigned, whatever brought it.
    if (!manifest.signed_at) return !app.manifest_key;
    std::string stored = get_text(app.config, "signed", game_id, "");
    std::int64_t newest = 0;
    auto [end, error] = std::from_chars(stored.data(), stored.data() + stored.size(), newest);
    // The number must span the whole text: "17x" stops short of the end and counts as no stored
    // time, as empty text does.
    bool known = error == std::errc() && end == stored.data() + stored.size() && !stored.empty();
    // With 1700 stored, 1699 is refused, 1700 passes without a write and 1701 replaces it.
    if (known && *manifest.signed_at < newest) return false;
    if (!known || *manifest.signed_at > newest) {
        set_raw(app.config, "signed", game_id, std::to_string(*manifest.signed_at));
        save_config(app.config);
    }
    return true;
}

std::optional<Manifest> read_manifest(const nlohmann::json& document) {
    if (!document.is_object() || !document.contains("game") || !document.contains("url"))
        return std::nullopt;
    Manifest manifest;
    // The versions are shown and recorded, so they are made fit for that once, here.
    manifest.game = version_text(text_field(document, "game"));
    manifest.url = text_field(document, "url");
    manifest.sha256 = text_field(document, "sha256");
    manifest.size = size_of(document);
    if (auto exe = document.find("exe"); exe != document.end() && exe->is_string()) {
        manifest.exe_as_sent = exe->get<std::string>();
        // A refused name leaves exe empty, which sends exe_name to the game table, while
        // exe_as_sent keeps the text that apply_manifest writes to the settings.
        if (is_safe_exe_name(*manifest.exe_as_sent)) manifest.exe = *manifest.exe_as_sent;
    }
    manifest.launcher = version_text(text_field(document, "launcher"));
    manifest.launcher_url = text_field(document, "launcher_url");
    manifest.launcher_sha256 = text_field(document, "launcher_sha256");
    // An "id" that isn't text becomes an empty string rather than nothing, so is_manifest_of
    // compares it and finds no match with a real game id.
    if (document.contains("id")) manifest.id = text_field(document, "id");
    manifest.pieces = pieces_of(document);
    return manifest;
}

bool is_safe_exe_name(std::string_view name) {
    if (name.empty() || name.front() == '/' || name.front() == '\\') return false;
    if (name.size() >= 2 && name[1] == ':') return false;
    if (name.find('\0') != std::string_view::npos) return false;
    // Checks one part per turn, split at either slash. "bin/../a.exe" passes "bin", then fails on
    // ".."; "a..b.exe" passes, since the dots aren't a whole part.
    for (;;) {
        auto sep = name.find_first_of("/\\");
        if (name.substr(0, sep) == "..") return false;
        if (sep == std::string_view::npos) return true;
        name.remove_prefix(sep + 1);
    }
}

// Reads app.manifest as the selected game's, so select_game swaps the manifest before it calls
// this; otherwise the previous game's program name would be used.
std::string exe_name(const LauncherApp& app) {
    if (app.manifest && !app.manifest->exe.empty()) return app.manifest->exe;
    return std::string(find_game(app.selected_game).exe_name);
}

}  // namespace zumbra
