// What the development web service publishes: the games' manifests, patch-note feeds and
// pictures, the build archives, and a few plain website pages. Callers guard a Content with
// their own mutex; a PictureCache guards itself.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace zumbra::devserver {

// A file opened for one answer; large builds travel from disk in pieces, never whole in memory.
struct FileBody {
    int fd = -1;
    std::uint64_t size = 0;
    ~FileBody();
};

struct DiskBody {
    std::shared_ptr<const FileBody> file;
    // Bytes flipped on the way out, so only the digest check notices.
    std::uint64_t spoil_at = 0;
    std::uint64_t spoil_length = 0;
};

// One answer, before faults decide how it travels.
struct Reply {
    int status = 200;
    std::string content_type;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;  // besides Content-Type
    DiskBody disk;  // when it holds a file, the body is that file's bytes instead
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
    // The build in pieces, when it was published so: its index's URL path, digest and size.
    struct Pieces {
        std::string index_path;
        std::string index_sha256;
        std::uint64_t index_size = 0;
    };
    std::optional<Pieces> pieces;
    std::optional<std::string> manifest_override;  // served verbatim instead of the manifest
    std::optional<std::string> news_override;      // served verbatim instead of the feed
};

// A build kept on disk: a padded one written to the state folder, or a file named at publish.
struct DiskBuild {
    std::filesystem::path file;
    std::string sha256;
    std::uint64_t size = 0;
};

// What a publish may add to the plain generated build.
struct PublishOptions {
    std::optional<std::filesystem::path> archive;  // serve this existing ZIP instead of packing one
    std::uint64_t padding_mb = 0;  // add data/padding.bin of this many MiB of incompressible bytes
    std::uint64_t padding_seed = 0x5a17c0de;  // what those bytes grow from (the same for the same)
    // Also publish the build in pieces (under /builds/packs/ and /builds/indexes/, reusing the
    // pieces of earlier publishes) and name its index in the manifest.
    bool pieces = false;
};

// What a launcher release is made of.
struct LauncherRelease {
    std::optional<std::filesystem::path> program;  // pack this program (default: the service's)
    std::optional<std::filesystem::path> archive;  // or serve this existing ZIP as it is
    // The program's name inside the archive; by default the launcher's file name on the games'
    // platform ("zumbra-launcher", or "ZumbraLauncher.exe" for Windows).
    std::optional<std::string> entry;
    std::optional<std::string> sha256;  // announce this digest instead of the real one
};

// The system the games' builds are for: it decides which program they may carry.
enum class GamePlatform { on_linux, on_windows };

// "linux" or "windows"; nullopt for anything else.
std::optional<GamePlatform> parse_game_platform(std::string_view text);

struct Content {
    std::filesystem::path state_dir;
    GamePlatform platform = GamePlatform::on_linux;
    std::string game_binary;                // bytes of the program every build carries
    std::filesystem::path launcher_binary;  // the launcher a release packs unless told otherwise
    std::string base_url;                   // "http://127.0.0.1:PORT", the origin of absolute URLs
    std::string launcher_version;
    std::string launcher_url;  // URL path of the launcher release archive, "" = none
    std::string launcher_sha256;
    std::vector<GameState> games;                  // catalogue order
    std::map<std::string, std::string> builds;     // URL path -> archive bytes
    std::map<std::string, DiskBuild> disk_builds;  // URL path -> archive on disk
};

struct PictureCache {
    std::mutex mutex;
    std::map<std::string, Reply> encoded;  // URL path -> picture, drawn on first request
};

// Reads the game binary and writes each game's default build under state_dir/builds, the
// binary under each game's executable name. Throws std::runtime_error when the binary can't be
// read, isn't a program for that platform, or an archive can't be written.
Content make_content(const std::filesystem::path& state_dir,
                     const std::filesystem::path& game_binary,
                     GamePlatform platform = GamePlatform::on_linux);
// Makes `program` the launcher that releases pack by default. Throws std::runtime_error when
// it can't be read or, for Windows games, isn't a Windows program.
void set_launcher_binary(Content& content, const std::filesystem::path& program);
// The game with this id, or nullptr.
GameState* find_game_state(Content& content, std::string_view id);
// The manifest a game offers now, built from its current archive, naming the game ("id").
nlohmann::json manifest_json(const Content& content, const GameState& game);
// The manifest document as served (the override when one is set).
std::string manifest_text(const Content& content, const GameState& game);
// Builds (or takes options.archive) and starts offering a new version; returns the new
// manifest. Throws std::invalid_argument for a version that can't be a file name or an archive
// that isn't an absolute path to a readable file, std::runtime_error when the archive can't be
// written.
nlohmann::json publish_build(Content& content, GameState& game, const std::string& version,
                             const PublishOptions& options = {});
// Offers a launcher release of that version in the first game's manifest; returns the new
// manifest. Throws std::invalid_argument for a bad version, entry name or path (or when no
// program is known), std::runtime_error when the archive can't be written.
nlohmann::json publish_launcher(Content& content, const std::string& version,
                                const LauncherRelease& release);
// Back to the default versions, without overrides; published archives stay downloadable.
void reset_content(Content& content);
// True when path is a URL path of a manifest.
bool is_manifest_path(const Content& content, std::string_view path);
// The GET answer for a content path, or nullopt when the path isn't content. A build on disk
// comes back as an open file body, and so do packs and indexes of builds in pieces.
std::optional<Reply> serve_content(const Content& content, std::string_view path);
// The GET answer for a path of a static site folder (site_dir canonical): the file the folder
// holds there, streamed from disk with a Content-Type from its extension; a 404 for a path
// that would leave the folder ("." or ".." parts, links to outside); nothing when the folder
// holds no file there, so the generated content answers.
std::optional<Reply> serve_site_file(const std::filesystem::path& site_dir, std::string_view path);
// The GET answer for a picture path under /news/img/, or nullopt when there is no such picture.
std::optional<Reply> serve_picture(PictureCache& cache, std::string_view path);
// Lowercase hex SHA-256 of the bytes.
std::string sha256_hex(std::string_view bytes);
// Lowercase hex SHA-256 and size of a file, read in pieces. Throws std::runtime_error.
DiskBuild hash_file(const std::filesystem::path& file);

}  // namespace zumbra::devserver
