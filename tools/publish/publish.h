// What zumbra-publish does: turns a folder into the plain files a static web server or a CDN
// serves to the launcher. Game builds and launcher releases land under SITE/builds/ with the
// version in their name, so a published archive never changes; manifests and patch-note feeds
// sit at the catalogue's paths and are replaced whole, never left half written. Every manifest
// names the game it is for ("id"), so a copy at another game's path is refused by the launcher.
// Publishes into one site folder take turns (a lock file in it, ".zumbra-publish.lock").
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/chunked_form.h"
#include "common/signing.h"

namespace zumbra::publish {

// A request the tool refuses, or a step that failed; the text is shown to the publisher. A
// failure before the manifest is renamed into place leaves the files that were there as they
// were; one after it (the folder's sync) leaves the new manifest and what it names, and says so.
struct PublishError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// How a manifest is signed: "signed_at" = now, "expires" = signed_at + expires_days days, and
// the detached signature over the manifest file's exact bytes beside it, at its name + ".sig".
// When the manifest being replaced was signed at or after now, "signed_at" is one second after
// it instead (launchers refuse a manifest older than one they took), with a warning.
struct Signing {
    tools::SigningKey key;
    std::int64_t now = 0;  // Unix seconds
    std::int64_t expires_days = 30;
};

struct GameRelease {
    std::string id;       // a catalogue id
    std::string version;  // becomes part of the archive's file name
    std::filesystem::path from;
    std::filesystem::path site;
    std::string base_url;              // where SITE is served, "https://host[/prefix]"
    std::optional<std::string> exe;    // the program's path in the build, when not the catalogue's
    std::optional<Signing> signing{};  // sign the manifest
    // Also publish the build in pieces (packs and an index), for updates that fetch only what
    // changed; the manifest then names the index.
    bool chunks = true;
    int chunk_level = kDefaultChunkLevel;
};

struct LauncherRelease {
    std::string version;
    std::filesystem::path from;  // the launcher program, or a release ZIP that holds it
    std::filesystem::path site;
    std::string base_url;
    std::optional<Signing> signing{};  // sign the manifest
};

struct Published {
    std::filesystem::path archive;
    std::string url;
    std::string sha256;
    std::uint64_t size = 0;
    std::filesystem::path manifest;
    std::optional<tools::ChunkedForm> chunked{};  // the pieces form, when one was written
    std::vector<std::string> warnings;            // worth saying, not worth refusing
};

struct Signed {
    std::filesystem::path manifest;
    std::vector<std::string> warnings;
};

// The five texts of one patch-notes entry.
struct NewsEntry {
    std::string title;
    std::string date;  // year, month and day joined by "-"
    std::string v;     // the version's label as the launcher shows it ("Open Beta 1.4.3")
    std::string url;
    std::string image;
};

// True for a version that can be one file name part and one URL path segment as it is: ASCII
// letters, digits, ".", "-", "_" and "+", not starting with "." and valid as an entry name.
bool is_safe_version(std::string_view version);
// True when the launcher's unpacker writes an entry stored under this "/"-separated name to
// exactly that relative path (not skipped, not moved elsewhere).
bool is_unpacked_as_is(std::string_view name);
// "http://..." or "https://..." without a trailing "/", or nothing when it is neither.
std::optional<std::string> normalized_base_url(std::string_view text);

// Packs release.from into SITE/builds/ID-VERSION.zip (sorted entries, fixed times, Deflate,
// the files' permission bits, the program 0755) and, unless release.chunks is off, in pieces
// into SITE/builds/packs/ and SITE/builds/indexes/ (write_chunked_form), and then rewrites the
// game's manifest with "id", "game", "url", "sha256", "size", "exe" when given, and "index",
// "index_sha256", "index_size" and "packs" for the pieces form, keeping the launcher fields of the
// first game's manifest. Refuses an unknown id, an unsafe version, names the unpacker would
// skip or move, links leaving the folder or naming folders, an archive of that name that
// already holds other bytes, a manifest there that names another game, and publishing without
// signing over a signed manifest.
Published publish_game(const GameRelease& release);
// Packs (or takes, when it is already a release ZIP) the launcher into
// SITE/builds/zumbra-launcher-VERSION.zip and sets "launcher", "launcher_url" and
// "launcher_sha256" in the first game's manifest, keeping its other fields. Without a first-game
// manifest yet, it is written with the launcher fields alone and a warning: the launcher reads
// them once a game build is published.
Published publish_launcher(const LauncherRelease& release);

// Signs the game's manifest as it is, with fresh "signed_at" and "expires" and its "id" (a studio
// re-signs before a manifest expires, new build or not). Refuses an unknown id and a missing or
// invalid manifest, or one that names another game.
Signed sign_manifest(const std::filesystem::path& site, const std::string& id,
                     const Signing& signing);

// The feed as a list of entries, or a PublishError naming the first entry that isn't an object
// with the five string keys.
std::vector<NewsEntry> feed_entries(const nlohmann::json& feed);
// Puts the entry in front of the game's feed (newest first), keeping the others. With a
// picture, it is copied in (copy_news_image) once the entry and the old feed have passed, and
// becomes the entry's image. Returns the feed file.
std::filesystem::path add_news(const std::filesystem::path& site, const std::string& id,
                               NewsEntry entry,
                               const std::optional<std::filesystem::path>& picture = {});
// Replaces the game's feed with this one, once it is valid. Returns the feed file.
std::filesystem::path replace_news(const std::filesystem::path& site, const std::string& id,
                                   const nlohmann::json& feed);
// Copies a PNG, JPEG or BMP picture to SITE/news/img/ under a name taken from its digest and
// returns its site path ("/news/img/....png").
std::string copy_news_image(const std::filesystem::path& site,
                            const std::filesystem::path& picture);

// Replaces the file with these bytes through a synced temporary file in the same folder, so
// readers see the old file or the new one, never a part.
void write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

}  // namespace zumbra::publish
