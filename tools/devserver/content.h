// What the development web service publishes: the games' manifests, patch-note feeds and
// pictures, the build archives, and a few plain website pages. Callers guard a Content with
// their own mutex; a PictureCache guards itself.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace zumbra::devserver {

// One answer, before faults decide how it travels.
struct Reply {
    int status = 200;
    std::string content_type;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;  // besides Content-Type
};

struct GameState {
    std::string id;
    std::string exe_name;
    std::string manifest_path;
    std::string news_path;
    std::string default_version;
    std::string version;     // the version the manifest offers
    std::string build_path;  // URL path of that version's archive
    std::string sha256;
    std::uint64_t size = 0;
    std::optional<std::string> manifest_override;  // served verbatim instead of the manifest
    std::optional<std::string> news_override;      // served verbatim instead of the feed
};

struct Content {
    std::filesystem::path state_dir;
    std::string game_binary;  // bytes of the program every build carries
    std::string base_url;     // "http://127.0.0.1:PORT", the origin of absolute URLs
    std::string launcher_version;
    std::vector<GameState> games;               // catalogue order
    std::map<std::string, std::string> builds;  // URL path -> archive bytes
};

struct PictureCache {
    std::mutex mutex;
    std::map<std::string, Reply> encoded;  // URL path -> picture, drawn on first request
};

// Reads the game binary and writes each game's default build under state_dir/builds.
// Throws std::runtime_error when the binary can't be read or an archive can't be written.
Content make_content(const std::filesystem::path& state_dir,
                     const std::filesystem::path& game_binary);
// The game with this id, or nullptr.
GameState* find_game_state(Content& content, std::string_view id);
// The manifest a game offers now, built from its current archive.
nlohmann::json manifest_json(const Content& content, const GameState& game);
// The manifest document as served (the override when one is set).
std::string manifest_text(const Content& content, const GameState& game);
// Builds and starts offering a new version; returns the new manifest. Throws
// std::invalid_argument for a version that can't be a file name, std::runtime_error when the
// archive can't be written.
nlohmann::json publish_build(Content& content, GameState& game, const std::string& version);
// Back to the default versions, without overrides; published archives stay downloadable.
void reset_content(Content& content);
// True when path is a URL path of a manifest.
bool is_manifest_path(const Content& content, std::string_view path);
// The GET answer for a content path, or nullopt when the path isn't content.
std::optional<Reply> serve_content(const Content& content, std::string_view path);
// The GET answer for a picture path under /news/img/, or nullopt when there is no such picture.
std::optional<Reply> serve_picture(PictureCache& cache, std::string_view path);
// Lowercase hex SHA-256 of the bytes.
std::string sha256_hex(std::string_view bytes);

}  // namespace zumbra::devserver
