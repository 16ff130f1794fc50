/*
 * Builds the games' archives and answers the development web service's requests for manifests,
 * patch-note feeds, builds, web pages and pictures. make_content fills a Content with one
 * GameState per catalogue entry and packs each default build. The publish functions then replace
 * what a game or the launcher offers, and reset_content goes back to the defaults. An archive is
 * filed under its URL path either in memory (builds) or as a file on disk (disk_builds), and
 * serve_content looks in that order. Functions that take a Content do no locking of their own,
 * while serve_picture draws and looks up its pictures under the cache's mutex.
 */
#include "content.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <stb_image_write.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "build_config.h"
#include "common/chunked_form.h"
#include "common/zip_builder.h"
#include "core/catalogue/catalogue.h"
#include "core/text/ascii.h"
#include "core/text/path_text.h"

namespace zumbra::devserver {
namespace {

using tools::write_zip;
using tools::ZipEntry;

// The fallback covers kestro and any id not named here. These versions match the newest item in
// each game's feed, so change them together with feed_items.
std::string_view default_version_of(std::string_view id) {
    if (id == "varnik") return "0.9.0";
    if (id == "olumbra") return "0.3.1";
    return "1.4.2";
}

// Loads the whole file into memory. Calling str() on the moved stream hands over its buffer
// instead of copying it, which counts for large programs.
std::string read_binary(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path_text(path));
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return std::move(bytes).str();
}

// Versions end up in file names and URL paths, so only harmless characters pass.
bool is_safe_version(const std::string& version) {
    // With no slash allowed and no leading dot, a version can neither add a folder level nor be
    // "..". The lambda takes unsigned char because isalnum is undefined for negative values, which
    // a plain char above 127 may be.
    if (version.empty() || version.size() > 64 || version.front() == '.') return false;
    return std::all_of(version.begin(), version.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '.' || c == '-' || c == '_' || c == '+';
    });
}

// The same bytes for the same size every time (splitmix64), and nothing a compressor can shrink.
void write_padding(const std::filesystem::path& path, std::uint64_t mebibytes, std::uint64_t seed) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::vector<std::uint64_t> piece(std::size_t{128} * 1024);  // 1 MiB
    // The state runs on from one piece to the next, so the 1 MiB pieces differ from each other and
    // a longer padding begins with the same bytes as a shorter one of the same seed.
    std::uint64_t state = seed;
    for (std::uint64_t written = 0; written < mebibytes && out; ++written) {
        for (std::uint64_t& word : piece) {
            std::uint64_t z = (state += 0x9e3779b97f4a7c15ull);
            z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
            z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
            word = z ^ (z >> 31);
        }
        out.write(reinterpret_cast<const char*>(piece.data()),
                  static_cast<std::streamsize>(piece.size() * sizeof piece[0]));
    }
    // Closing flushes what is still buffered, so the stream is checked after it; a full disk may
    // show only here.
    out.close();
    if (!out) throw std::runtime_error("cannot write " + path_text(path));
}

// Sets what the manifest announces. It doesn't make the archive downloadable: the caller must also
// file it in builds or disk_builds under the same build_path.
void offer(GameState& game, const std::string& version, const std::string& build_path,
           const std::string& sha256, std::uint64_t size) {
    game.version = version;
    game.build_path = build_path;
    game.sha256 = sha256;
    game.size = size;
}

// The build's files in pieces beside its archive, named in its manifest from now on.
void publish_pieces(Content& content, GameState& game, const std::vector<ZipEntry>& entries) {
    // Takes the same entries as the archive, so both forms unpack to the same files. An entry that
    // names a file is read here, so that file must still exist. The index gets a path under
    // /builds/indexes/, which serve_content answers from the state folder.
    const tools::ChunkedForm form =
        tools::write_chunked_form(content.state_dir / "builds", entries);
    game.pieces = GameState::Pieces{"/builds/indexes/" + path_text(form.index_file.filename()),
                                    form.index_sha256, form.index_size};
}

void build_archive(Content& content, GameState& game, const std::string& version,
                   const PublishOptions& options = {}) {
    const std::uint64_t padding_mb = options.padding_mb;
    const bool pieces = options.pieces;
    std::string file_name = game.id + "-" + version + ".zip";
    std::filesystem::path path = content.state_dir / "builds" / file_name;
    const GameEntry& entry = find_game(game.id);
    std::vector<ZipEntry> entries = {
        {game.exe_name, content.game_binary, 0755, {}, false},
        {"data/readme.txt",
         std::string(entry.display_name) + " development build. It only says hello.\n",
         0644,
         {},
         false},
        {"data/build.txt", version + "\n", 0644, {}, false},
    };
    std::string build_path = "/builds/" + file_name;
    // Cleared first, so a build published without pieces doesn't go on naming the index of the
    // previous one.
    game.pieces.reset();
    if (padding_mb == 0) {
        write_zip(path, entries);
        if (pieces) publish_pieces(content, game, entries);
        // Read back from the finished archive, so the digest and size in the manifest describe
        // exactly the bytes that are served.
        std::string bytes = read_binary(path);
        offer(game, version, build_path, sha256_hex(bytes), bytes.size());
        content.disk_builds.erase(build_path);
        content.builds[build_path] = std::move(bytes);
        return;
    }
    // Appending to the whole name gives, for example, "kestro-1.4.2.zip.padding" beside the
    // archive. It is needed only while the archive and the pieces are written.
    std::filesystem::path padding = path;
    padding += ".padding";
    std::error_code ec;
    try {
        write_padding(padding, padding_mb, options.padding_seed);
        // The empty bytes field is ignored because a file is set. The entry is stored
        // uncompressed, as Deflate gains nothing on this data.
        entries.push_back({"data/padding.bin", {}, 0644, padding, true});
        write_zip(path, entries);
        if (pieces) publish_pieces(content, game, entries);
    } catch (...) {
        // The error_code form doesn't throw, so a failed clean-up can't take the place of the
        // exception being passed on.
        std::filesystem::remove(padding, ec);
        throw;
    }
    std::filesystem::remove(padding, ec);
    // Hashed in pieces from disk rather than loaded as in the unpadded case, so memory use doesn't
    // grow with the padding.
    DiskBuild build = hash_file(path);
    offer(game, version, build_path, build.sha256, build.size);
    // serve_content looks in builds first, so an older in-memory archive left under this path
    // would hide the new one.
    content.builds.erase(build_path);
    content.disk_builds[build_path] = std::move(build);
}

// The file is served where it lies; only its digest and size are taken now.
void take_archive(Content& content, GameState& game, const std::string& version,
                  const std::filesystem::path& archive) {
    // Everything that can be refused is checked, and the file hashed, before the game changes;
    // after a bad request it still offers its previous build. An absolute path keeps the meaning
    // independent of the service's working directory.
    if (!archive.is_absolute()) throw std::invalid_argument("\"archive\" must be an absolute path");
    std::error_code ec;
    if (!std::filesystem::is_regular_file(archive, ec))
        throw std::invalid_argument("\"archive\" is not a readable file: " + path_text(archive));
    DiskBuild build = hash_file(archive);
    game.pieces.reset();
    // The URL comes from the game and version, whatever the archive itself is called. Games ask
    // for the same path shape as for a packed build.
    std::string build_path = "/builds/" + game.id + "-" + version + ".zip";
    offer(game, version, build_path, build.sha256, build.size);
    content.builds.erase(build_path);
    content.disk_builds[build_path] = std::move(build);
}

// ---- patch-note feeds ----------------------------------------------------------------------

struct FeedItem {
    int days_ago;
    std::string_view title;
    std::string_view version;
    std::string_view url;    // starts with '/'
    bool absolute_url;       // written with the origin in front
    std::string_view image;  // starts with '/'
    bool absolute_image;
};

// Items run from newest to oldest, and the last list also serves any id not named above it. Links
// and images are given both with and without the origin, so a reader of the feeds meets both
// forms. The views point at string literals, so they outlive the returned vector.
std::vector<FeedItem> feed_items(std::string_view id) {
    if (id == "varnik")
        return {
            {0, "Public test: three new tracks", "0.9.0", "/updates/0-9-0", false,
             "/news/img/varnik-1.jpg", false},
            {9, "Balance pass for the heavy cars", "0.8.5", "/updates/0-8-5", true,
             "/news/img/varnik-2.png", true},
        };
    if (id == "olumbra")
        return {
            {2, "First public test", "0.3.1", "/download/0-3-1", false, "/news/img/olumbra-1.png",
             false},
        };
    // C3 A9 is the UTF-8 form of an accented e. The space after it also ends the hex escape, which
    // would otherwise swallow a following letter from a to f.
    return {
        {0, "Harbour lights", "1.4.2", "/updates/1-4-2", false, "/news/img/kestro-1.png", false},
        {1, "Caf\xC3\xA9 nights and a calmer camera", "1.4.1", "/updates/1-4-1", true,
         "/news/img/kestro-2.jpg", true},
        {3, "Faster loading on older machines", "1.4.0", "/updates/1-4-0", false,
         "/news/img/kestro-3.bmp", false},
        {40, "The winter market opens", "1.3.9", "/updates/1-3-9", false, "/news/img/kestro-4.png",
         false},
    };
}

// Dates follow the local calendar, as the launcher's "today" and "yesterday" do.
std::string local_date_days_ago(int days) {
    // Goes back in steps of 24 hours from now and only then converts to local time, so the result
    // depends on the machine's time zone. The text takes 10 characters and a terminating zero,
    // within the 16 reserved.
    std::time_t when = std::time(nullptr) - static_cast<std::time_t>(days) * 24 * 60 * 60;
    std::tm calendar{};
    localtime_r(&when, &calendar);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &calendar);
    return text;
}

std::string feed_text(const Content& content, const GameState& game) {
    // An override is sent exactly as it was given, not parsed first, so it may hold text that
    // isn't valid JSON.
    if (game.news_override) return *game.news_override;
    nlohmann::json feed = nlohmann::json::array();
    // Built anew for each request, so an item of 0 days ago carries today's date however long the
    // service has been running.
    for (const FeedItem& item : feed_items(game.id)) {
        feed.push_back({
            {"title", item.title},
            {"date", local_date_days_ago(item.days_ago)},
            {"v", version_label(game.id, item.version)},
            {"url", (item.absolute_url ? content.base_url : "") + std::string(item.url)},
            {"image", (item.absolute_image ? content.base_url : "") + std::string(item.image)},
        });
    }
    return feed.dump(2);
}

// ---- website pages -------------------------------------------------------------------------

bool starts_with(std::string_view text, std::string_view prefix) {
    // substr shortens the count to what is there, so a text shorter than the prefix simply
    // compares unequal.
    return text.substr(0, prefix.size()) == prefix;
}

// The type a static site file is served as, by its extension.
std::string site_content_type(const std::filesystem::path& file) {
    static const std::map<std::string, std::string> types = {
        {".json", "application/json"},
        {".zip", "application/zip"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".bmp", "image/bmp"},
        {".gif", "image/gif"},
        {".html", "text/html; charset=utf-8"},
        {".htm", "text/html; charset=utf-8"},
        {".txt", "text/plain; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
    };
    // The extension is lower-cased first, so "Shot.PNG" is found under ".png". An unknown or
    // absent one is served as plain bytes.
    auto it = types.find(ascii_lower(path_text(file.extension())));
    return it == types.end() ? "application/octet-stream" : it->second;
}

Reply html_page(std::string_view title) {
    std::string body = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" +
                       std::string(title) + "</title></head><body><h1>" + std::string(title) +
                       "</h1><p>Development copy of the Zumbra website.</p></body></html>\n";
    return {200, "text/html; charset=utf-8", std::move(body), {}, {}};
}

// ---- pictures ------------------------------------------------------------------------------

enum class PictureFormat { png, jpg, bmp };

// One generated picture. The path is both the URL and the cache key, so it must be unique; the
// seed picks the colours and the places of the discs.
struct PictureRecipe {
    std::string_view path;
    int width;
    int height;
    PictureFormat format;
    int seed;
};

// Every image path in feed_items needs a row here, or its picture isn't found. The two bench
// pictures share a seed, so they show the same painting in two formats. The array's size must grow
// with the rows.
constexpr std::array<PictureRecipe, 10> picture_recipes = {{
    {"/news/img/kestro-1.png", 1336, 416, PictureFormat::png, 1},
    {"/news/img/kestro-2.jpg", 1336, 416, PictureFormat::jpg, 2},
    {"/news/img/kestro-3.bmp", 668, 208, PictureFormat::bmp, 3},
    {"/news/img/kestro-4.png", 800, 600, PictureFormat::png, 4},
    {"/news/img/varnik-1.jpg", 1336, 416, PictureFormat::jpg, 5},
    {"/news/img/varnik-2.png", 668, 208, PictureFormat::png, 6},
    {"/news/img/olumbra-1.png", 1336, 416, PictureFormat::png, 7},
    {"/news/img/small-1.png", 668, 208, PictureFormat::png, 8},
    {"/news/img/bench-4000x2000.png", 4000, 2000, PictureFormat::png, 9},
    {"/news/img/bench-4000x2000.jpg", 4000, 2000, PictureFormat::jpg, 9},
}};

// A valid 1x1 GIF89a: a picture format the launcher must refuse rather than misread.
constexpr unsigned char tiny_gif[] = {
    'G',  'I',  'F',  '8',  '9',  'a',  0x01, 0x00, 0x01, 0x00, 0x80, 0x00, 0x00, 0xff, 0xff,
    0xff, 0x00, 0x00, 0x00, 0x21, 0xf9, 0x04, 0x01, 0x00, 0x00, 0x00, 0x00, 0x2c, 0x00, 0x00,
    0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3b,
};
// This picture and the next one are answered by serve_picture before it searches the recipes, so
// neither has a row there.
constexpr std::string_view gif_path = "/news/img/tiny.gif";
// A see-through picture: white at half opacity, the card's size, to check how pictures blend.
constexpr std::string_view glass_path = "/news/img/glass.png";

// Channels run from 0 to 255 but are kept as floats, so that mixing colours rounds only once, when
// the pixel is written.
struct Rgb {
    float r, g, b;
};

// A diagonal two-colour gradient with soft discs and a light band, so every picture looks
// different and a scaled or cropped one is easy to tell apart by eye.
std::vector<unsigned char> paint(int width, int height, int seed) {
    static constexpr std::array<Rgb, 6> palette = {{
        {32, 64, 160},
        {240, 140, 40},
        {40, 170, 120},
        {200, 50, 90},
        {90, 40, 170},
        {230, 210, 60},
    }};
    // Seed 1 gives entry 1 and entry 6 % 6 = 0, so orange fades into blue. The two indexes differ
    // by 4 * seed + 1, which is odd and so never a multiple of 6: the colours always differ.
    // Another palette size may break that.
    Rgb from = palette[static_cast<std::size_t>(seed) % palette.size()];
    Rgb to = palette[static_cast<std::size_t>(seed * 5 + 1) % palette.size()];
    struct Disc {
        float x, y, radius;
    };
    std::array<Disc, 3> discs{};
    // Places are whole percentages of the picture and radii are 15, 25 and 35 percent of its
    // height. For seed 1 at 1336x416, the first disc is centred at 37 and 61 percent, about (494,
    // 254), with a radius of about 62.
    for (int i = 0; i < 3; ++i) {
        discs[static_cast<std::size_t>(i)] = {
            static_cast<float>(((seed * 37 + i * 53) % 100) / 100.0 * width),
            static_cast<float>(((seed * 61 + i * 29) % 100) / 100.0 * height),
            static_cast<float>(height * (0.15 + 0.1 * i))};
    }
    // Three bytes per pixel and no gap between rows; encode_picture relies on this when it passes
    // width * 3 as the row length.
    std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * height * 3);
    float span = static_cast<float>(width + height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Runs from 0 at the top left corner to just below 1 at the bottom right.
            float t = static_cast<float>(x + y) / span;
            Rgb c{from.r + (to.r - from.r) * t, from.g + (to.g - from.g) * t,
                  from.b + (to.b - from.b) * t};
            for (const Disc& d : discs) {
                float dx = x - d.x, dy = y - d.y;
                if (dx * dx + dy * dy < d.radius * d.radius) {
                    // Keeps 60 percent of the colour and lightens it: 0 becomes 100 and 240
                    // becomes 244. Where discs overlap this is applied once for each, and values
                    // draw towards 250, so they stay in range.
                    c = {c.r * 0.6f + 100, c.g * 0.6f + 100, c.b * 0.6f + 100};
                }
            }
            // Whole-number arithmetic: at height 416 the centre is row 312 and the limit 10, so
            // rows 303 to 321 are lightened. The band is drawn after the discs and so covers them
            // too.
            if (std::abs(y - height * 3 / 4) < height / 40)
                c = {c.r * 0.5f + 127, c.g * 0.5f + 127, c.b * 0.5f + 127};
            unsigned char* out = &pixels[(static_cast<std::size_t>(y) * width + x) * 3];
            // Clamped before the cast, since converting a float outside the range of unsigned char
            // is undefined.
            out[0] = static_cast<unsigned char>(std::clamp(c.r, 0.0f, 255.0f));
            out[1] = static_cast<unsigned char>(std::clamp(c.g, 0.0f, 255.0f));
            out[2] = static_cast<unsigned char>(std::clamp(c.b, 0.0f, 255.0f));
        }
    }
    return pixels;
}

// The callback through which stb_image_write hands over encoded data; context is the string to
// fill. It may be called several times for one picture, so it must append and never overwrite.
void append_bytes(void* context, void* data, int size) {
    static_cast<std::string*>(context)->append(static_cast<const char*>(data),
                                               static_cast<std::size_t>(size));
}

Reply encode_picture(const PictureRecipe& recipe) {
    // The pixels are the same for every format; only the encoder and the content type differ. A
    // new PictureFormat needs a case here, or ok stays 0 and the picture is reported as not
    // encodable.
    std::vector<unsigned char> pixels = paint(recipe.width, recipe.height, recipe.seed);
    Reply reply;
    int ok = 0;
    switch (recipe.format) {
        case PictureFormat::png:
            reply.content_type = "image/png";
            ok = stbi_write_png_to_func(append_bytes, &reply.body, recipe.width, recipe.height, 3,
                                        pixels.data(), recipe.width * 3);
            break;
        case PictureFormat::jpg:
            reply.content_type = "image/jpeg";
            // The last argument is the JPEG quality, on a scale up to 100.
            ok = stbi_write_jpg_to_func(append_bytes, &reply.body, recipe.width, recipe.height, 3,
                                        pixels.data(), 90);
            break;
        case PictureFormat::bmp:
            reply.content_type = "image/bmp";
            ok = stbi_write_bmp_to_func(append_bytes, &reply.body, recipe.width, recipe.height, 3,
                                        pixels.data());
            break;
    }
    if (!ok) throw std::runtime_error("cannot encode " + std::string(recipe.path));
    return reply;
}

// A Windows program starts with the "MZ" of its DOS header, whose last field gives where the
// "PE\0\0" signature lies.
bool is_windows_program(std::string_view bytes) {
    constexpr std::size_t pe_offset_field = 0x3c;
    // The offset field takes bytes 60 to 63, so at least 64 bytes are needed. This check also
    // keeps size() - 4 below from wrapping round.
    if (bytes.size() < pe_offset_field + 4 || bytes.substr(0, 2) != "MZ") return false;
    std::uint32_t offset = 0;
    // The field is little-endian, so it is read from its last byte to its first: 80 00 00 00 gives
    // 0x80, or 128.
    for (int i = 3; i >= 0; --i)
        offset = (offset << 8) | static_cast<unsigned char>(bytes[pe_offset_field + i]);
    // Comparing with size() - 4 avoids adding to an offset read from the file, and keeps substr
    // from throwing when it lies past the end. The signature's length is given because a view made
    // from the literal alone would stop at its first zero byte.
    return offset <= bytes.size() - 4 && bytes.substr(offset, 4) == std::string_view("PE\0\0", 4);
}

}  // namespace

// Matches the exact lower-case words; anything else gives nullopt, for the caller to report.
std::optional<GamePlatform> parse_game_platform(std::string_view text) {
    if (text == "linux") return GamePlatform::on_linux;
    if (text == "windows") return GamePlatform::on_windows;
    return std::nullopt;
}

Content make_content(const std::filesystem::path& state_dir,
                     const std::filesystem::path& game_binary, GamePlatform platform) {
    Content content;
    content.state_dir = state_dir;
    content.platform = platform;
    // Read once and kept, as every game's archive holds this same program, also those published
    // later.
    content.game_binary = read_binary(game_binary);
    // Builds with the wrong system's program would only fail later, at the launch of a game.
    if (platform == GamePlatform::on_windows && !is_windows_program(content.game_binary))
        throw std::runtime_error(path_text(game_binary) + " is not a Windows program");
    content.launcher_version = build::LAUNCHER_VERSION;
    for (const GameEntry& entry : game_catalogue()) {
        GameState game;
        game.id = entry.id;
        game.exe_name = entry.exe_name;
        game.manifest_path = entry.manifest_path;
        game.news_path = entry.news_path;
        game.default_version = default_version_of(entry.id);
        content.games.push_back(std::move(game));
    }
    // Packed with default options, so each default build lands in content.builds, where
    // reset_content expects to find it again.
    for (GameState& game : content.games) build_archive(content, game, game.default_version);
    return content;
}

void set_launcher_binary(Content& content, const std::filesystem::path& program) {
    // A release with the wrong system's launcher would only fail on the player's machine.
    if (content.platform == GamePlatform::on_windows && !is_windows_program(read_binary(program)))
        throw std::runtime_error(path_text(program) + " is not a Windows program");
    // Only the path is kept. The program is read again when publish_launcher packs it, so the file
    // must stay in place until then.
    content.launcher_binary = program;
}

// The pointer leads into content.games and stays valid as long as that vector isn't changed;
// nullptr means an unknown id.
GameState* find_game_state(Content& content, std::string_view id) {
    for (GameState& game : content.games)
        if (game.id == id) return &game;
    return nullptr;
}

nlohmann::json manifest_json(const Content& content, const GameState& game) {
    nlohmann::json manifest = {
        {"id", game.id},
        {"game", game.version},
        {"url", content.base_url + game.build_path},
        {"sha256", game.sha256},
        {"size", game.size},
        {"exe", game.exe_name},
    };
    // The index keys appear together or not at all. "packs" names the folder under which the piece
    // files are served, not a single file.
    if (game.pieces) {
        manifest["index"] = content.base_url + game.pieces->index_path;
        manifest["index_sha256"] = game.pieces->index_sha256;
        manifest["index_size"] = game.pieces->index_size;
        manifest["packs"] = content.base_url + "/builds/packs";
    }
    // Launcher news travels in the first game's manifest alone. The test compares addresses, so
    // game must be a reference into content.games; a copy of the first game would lose these keys.
    if (&game == &content.games.front()) {
        manifest["launcher"] = content.launcher_version;
        // With no launcher published the URL stays empty, rather than becoming the bare origin.
        manifest["launcher_url"] =
            content.launcher_url.empty() ? "" : content.base_url + content.launcher_url;
        manifest["launcher_sha256"] = content.launcher_sha256;
    }
    return manifest;
}

std::string manifest_text(const Content& content, const GameState& game) {
    // As with the feed, an override replaces the whole text and is sent unchanged.
    if (game.manifest_override) return *game.manifest_override;
    return manifest_json(content, game).dump(2);
}

// Checks the request before touching any state and throws std::invalid_argument for one that
// doesn't fit. An archive is taken as it is, so it can be combined with neither padding nor
// pieces.
nlohmann::json publish_build(Content& content, GameState& game, const std::string& version,
                             const PublishOptions& options) {
    if (!is_safe_version(version))
        throw std::invalid_argument("version must be letters, digits and . - _ +");
    if (options.archive && options.padding_mb > 0)
        throw std::invalid_argument("give \"archive\" or \"padding_mb\", not both");
    if (options.archive && options.pieces)
        throw std::invalid_argument("\"pieces\" goes with a build the service packs itself");
    if (options.archive)
        take_archive(content, game, version, *options.archive);
    else
        build_archive(content, game, version, options);
    // Dropped only once the build has succeeded, so that the new build shows in the served
    // manifest. If packing throws, an override stays in force.
    game.manifest_override.reset();
    return manifest_json(content, game);
}

// Offers either a ready archive, served from where it lies, or one packed here from a single
// program. The launcher fields change only after the archive has been hashed, so a failure before
// that leaves the current release announced.
nlohmann::json publish_launcher(Content& content, const std::string& version,
                                const LauncherRelease& release) {
    if (!is_safe_version(version))
        throw std::invalid_argument("version must be letters, digits and . - _ +");
    if (release.archive && release.program)
        throw std::invalid_argument("give \"program\" or \"archive\", not both");
    std::string build_path = "/builds/launcher-" + version + ".zip";
    std::filesystem::path file;
    std::error_code ec;
    if (release.archive) {
        file = *release.archive;
        if (!file.is_absolute() || !std::filesystem::is_regular_file(file, ec))
            throw std::invalid_argument("\"archive\" is not a readable file: " + path_text(file));
    } else {
        // The program in the request wins over the one given to set_launcher_binary; if neither is
        // set there is nothing to pack.
        std::filesystem::path program = release.program.value_or(content.launcher_binary);
        if (program.empty()) throw std::invalid_argument("no launcher program to publish");
        const std::string entry = release.entry.value_or(
            content.platform == GamePlatform::on_windows ? "ZumbraLauncher.exe"
                                                         : "zumbra-launcher");
        if (entry.empty() || entry.size() > 255)
            throw std::invalid_argument("\"entry\" must be a name of 1 to 255 bytes");
        file = content.state_dir / "builds" / ("launcher-" + version + ".zip");
        if (!program.is_absolute() || !std::filesystem::is_regular_file(program, ec))
            throw std::invalid_argument("not a readable program: " + path_text(program));
        // The one entry is read from the program's file and marked executable, so an unpacker that
        // honours Unix modes leaves it ready to run.
        write_zip(file, {{entry, {}, 0755, program, false}});
    }
    DiskBuild build = hash_file(file);
    content.launcher_version = version;
    content.launcher_url = build_path;
    // A digest in the request is announced in place of the real one, which lets a test offer a
    // release whose digest doesn't match. The ETag still comes from the archive's own digest.
    content.launcher_sha256 = release.sha256.value_or(build.sha256);
    content.builds.erase(build_path);
    content.disk_builds[build_path] = std::move(build);
    // The first game's manifest is returned because it is the one that carries the launcher keys.
    return manifest_json(content, content.games.front());
}

// Changes what is offered, not what can be fetched: archives of other versions stay in both maps
// and still answer at their URLs. The launcher program set earlier is kept as well.
void reset_content(Content& content) {
    for (GameState& game : content.games) {
        std::string path = "/builds/" + game.id + "-" + game.default_version + ".zip";
        auto kept = content.builds.find(path);
        // A padded build or a supplied archive under the default version moved the path to
        // disk_builds, so the plain one must be packed again. An unpadded rebuild stays in builds
        // and holds the same files, so it can be offered as it is.
        if (kept == content.builds.end()) {  // the default version was published over
            build_archive(content, game, game.default_version);
        } else {
            offer(game, game.default_version, path, sha256_hex(kept->second), kept->second.size());
            game.pieces.reset();
        }
        game.manifest_override.reset();
        game.news_override.reset();
    }
    content.launcher_version = build::LAUNCHER_VERSION;
    content.launcher_url.clear();
    content.launcher_sha256.clear();
}

bool is_manifest_path(const Content& content, std::string_view path) {
    return std::any_of(content.games.begin(), content.games.end(),
                       [&](const GameState& game) { return game.manifest_path == path; });
}

// Tries manifests and feeds first, then piece files, builds and web pages. nullopt means that no
// content has this path, while a build whose file can't be opened is a 500.
std::optional<Reply> serve_content(const Content& content, std::string_view path) {
    for (const GameState& game : content.games) {
        if (path == game.manifest_path)
            return Reply{200, "application/json", manifest_text(content, game), {}, {}};
        if (path == game.news_path)
            return Reply{200, "application/json", feed_text(content, game), {}, {}};
    }
    // Packs and indexes are plain files, as a static web server keeps them.
    if (starts_with(path, "/builds/packs/") || starts_with(path, "/builds/indexes/"))
        return serve_site_file(content.state_dir, path);
    // Builds carry a strong validator (their digest), so downloads can resume with If-Range.
    if (auto build = content.builds.find(std::string(path)); build != content.builds.end())
        return Reply{200,
                     "application/zip",
                     build->second,
                     {{"ETag", "\"" + sha256_hex(build->second).substr(0, 32) + "\""}},
                     {}};
    if (auto build = content.disk_builds.find(std::string(path));
        build != content.disk_builds.end()) {
        // FileBody owns the descriptor, so the early return below closes it too. The reply shares
        // that ownership, and the file stays open until the last copy of the reply is gone.
        auto file = std::make_shared<FileBody>();
        file->fd = ::open(build->second.file.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat info {};
        if (file->fd < 0 || ::fstat(file->fd, &info) != 0)
            return Reply{500, "application/json", R"({"error":"the build file is gone"})", {}, {}};
        // Taken from the open file. If an archive is replaced by renaming another over it, this
        // descriptor goes on reading the old one.
        file->size = static_cast<std::uint64_t>(info.st_size);
        Reply reply{200,
                    "application/zip",
                    {},
                    {{"ETag", "\"" + build->second.sha256.substr(0, 32) + "\""}},
                    {}};
        reply.disk.file = std::move(file);
        return reply;
    }
    if (path == "/") return html_page("Zumbra");
    if (path == "/download" || starts_with(path, "/download/")) return html_page("Download");
    // "/updates/" is 9 characters long, so "/updates/1-4-2" gives the title "Update 1-4-2". These
    // pages are where the links in the feeds lead.
    if (starts_with(path, "/updates/")) return html_page("Update " + std::string(path.substr(9)));
    return std::nullopt;
}

// Maps a URL path to a regular file below site_dir. A path that is refused gets a 404 reply, while
// nullopt means there is no such file to serve, which leaves the answer to the caller. site_dir
// must already be canonical, because the check on the resolved path compares names only.
std::optional<Reply> serve_site_file(const std::filesystem::path& site_dir, std::string_view path) {
    namespace fs = std::filesystem;
    const Reply not_found{404, "application/json", R"({"error":"not found"})", {}, {}};
    if (!starts_with(path, "/")) return not_found;
    fs::path relative;
    // Takes one part per round and skips empty ones, so "/a//b" becomes "a/b". No part contains a
    // slash, so appending one can't replace the path so far with an absolute one.
    for (std::string_view rest = path.substr(1); !rest.empty();) {
        std::size_t slash = rest.find('/');
        std::string_view part = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (part.empty()) continue;
        // A zero byte is refused because the system calls take zero-terminated names and would
        // open a shorter one.
        if (part == "." || part == ".." || part.find('\0') != std::string_view::npos)
            return not_found;
        relative /= path_from_text(part);
    }
    // "/" and "//" name the folder itself, which has no listing.
    if (relative.empty()) return std::nullopt;
    std::error_code ec;
    // Follows symbolic links and fails when the file doesn't exist, so the next check sees where
    // the path really leads.
    const fs::path real = fs::canonical(site_dir / relative, ec);
    if (ec) return std::nullopt;
    // With site_dir /srv/site, a link to /srv/other/x gives "../other/x" and is refused, while
    // /srv/site/a/b gives "a/b" and passes.
    const fs::path inner = real.lexically_relative(site_dir);
    if (inner.empty() || *inner.begin() == "..") return not_found;
    auto file = std::make_shared<FileBody>();
    // The resolved path holds no links, so O_NOFOLLOW makes the open fail if the last part has
    // been turned into one since.
    file->fd = ::open(real.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    struct stat info {};
    if (file->fd < 0 || ::fstat(file->fd, &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    file->size = static_cast<std::uint64_t>(info.st_size);
    // Size and change time, as common web servers make their ETags: a file replaced under the
    // same name gets another one.
    char etag[64];
    // The nanoseconds are padded to nine hex digits so that they can't run into the seconds:
    // unpadded, 1 and 23 would read the same as 12 and 3. At full width the text is 44 characters,
    // within the buffer.
    std::snprintf(etag, sizeof etag, "\"%llx-%llx%09lx\"",
                  static_cast<unsigned long long>(info.st_size),
                  static_cast<unsigned long long>(info.st_mtim.tv_sec),
                  static_cast<long>(info.st_mtim.tv_nsec));
    // The type follows the requested name, not the name of a link's target.
    Reply reply{200, site_content_type(relative), {}, {{"ETag", etag}}, {}};
    reply.disk.file = std::move(file);
    return reply;
}

std::optional<Reply> serve_picture(PictureCache& cache, std::string_view path) {
    if (path == gif_path)
        return Reply{200,
                     "image/gif",
                     std::string(reinterpret_cast<const char*>(tiny_gif), sizeof tiny_gif),
                     {},
                     {}};
    if (path == glass_path) {
        constexpr int width = 332, height = 104;
        // Four bytes per pixel, all starting at 255; the loop then sets every fourth one, the
        // alpha, to 128 of 255.
        std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * height * 4, 255);
        for (std::size_t i = 3; i < pixels.size(); i += 4) pixels[i] = 128;
        Reply reply{200, "image/png", {}, {}, {}};
        if (!stbi_write_png_to_func(append_bytes, &reply.body, width, height, 4, pixels.data(),
                                    width * 4))
            throw std::runtime_error("cannot encode " + std::string(path));
        return reply;
    }
    // Searched before the lock is taken, so a path that is no picture never waits for a drawing in
    // progress.
    auto recipe = std::find_if(picture_recipes.begin(), picture_recipes.end(),
                               [&](const PictureRecipe& s) { return s.path == path; });
    if (recipe == picture_recipes.end()) return std::nullopt;
    // Drawn under the lock so concurrent first requests don't each draw the big pictures.
    std::lock_guard lock(cache.mutex);
    auto cached = cache.encoded.find(std::string(path));
    if (cached == cache.encoded.end())
        cached = cache.encoded.emplace(std::string(path), encode_picture(*recipe)).first;
    // The reply is copied while the lock is still held, so the caller's copy is independent of the
    // cache.
    return cached->second;
}

// Returns lower-case hex, 64 characters for the 32 bytes of a SHA-256. The ETags of builds use the
// first 32 of them.
std::string sha256_hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr))
        throw std::runtime_error("SHA-256 failed");
    static constexpr char hex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        // High half first: the byte 0xaf is written as "af".
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 15];
    }
    return text;
}

DiskBuild hash_file(const std::filesystem::path& file) {
    // The smart pointer frees the context on the throwing paths as well.
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    &EVP_MD_CTX_free);
    std::ifstream in(file, std::ios::binary);
    if (!in || !context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("cannot read " + path_text(file));
    DiskBuild build;
    build.file = file;
    std::vector<char> piece(1 << 20);
    // The last read usually comes up short and ends the loop, but its bytes still count, so gcount
    // is used before the stream is tested again. A file of 2.5 MiB takes three reads; one of
    // exactly 2 MiB also takes three, the last adding nothing.
    while (in) {
        in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
        auto got = static_cast<std::size_t>(in.gcount());
        EVP_DigestUpdate(context.get(), piece.data(), got);
        build.size += got;
    }
    // Reaching the end also sets the fail state, so only bad() tells a real read error from a
    // normal finish.
    if (in.bad()) throw std::runtime_error("cannot read " + path_text(file));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context.get(), digest, &length);
    static constexpr char hex[] = "0123456789abcdef";
    for (unsigned int i = 0; i < length; ++i) {
        build.sha256 += hex[digest[i] >> 4];
        build.sha256 += hex[digest[i] & 15];
    }
    return build;
}

FileBody::~FileBody() {
    // A negative descriptor means that no file was opened.
    if (fd >= 0) ::close(fd);
}

}  // namespace zumbra::devserver
