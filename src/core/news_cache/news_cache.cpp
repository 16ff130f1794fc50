#include "core/news_cache/news_cache.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "core/locations/locations.h"
#include "core/net/http.h"
#include "core/platform/platform.h"
#include "core/text/ascii.h"

namespace zumbra {
namespace {

constexpr std::size_t kMaxPictureBytes = 16u << 20;

// A pipe or a folder planted in the cache is no picture, and reading it never waits.
std::optional<std::string> read_bytes(const std::filesystem::path& path) {
    return platform::read_small_file(path, kMaxPictureBytes);
}

std::span<const std::uint8_t> byte_span(const std::string& bytes) {
    return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
}

// The cache only ever holds PNG files; anything else there is damage, not a picture.
std::optional<Image> read_cached(const std::filesystem::path& path) {
    static constexpr std::string_view kPngMagic("\x89PNG\r\n\x1a\n", 8);
    std::optional<std::string> bytes = read_bytes(path);
    if (!bytes || !bytes->starts_with(kPngMagic)) return std::nullopt;
    return decode_image(byte_span(*bytes));
}

std::optional<Image> download(std::string_view key, std::stop_token stop) {
    HttpRequest request;
    request.url = std::string(key);
    HttpAgent agent = http_agent();
    agent.stop = std::move(stop);
    HttpReply reply = http_fetch(agent, request, kMaxPictureBytes);
    if (!reply.head || reply.head->status != 200 || !reply.body_ok) return std::nullopt;
    // Decoded straight to the card's size: a large JPEG then decodes at a fraction of its size.
    return decode_fitted(byte_span(reply.body), kNewsPictureBox);
}

// Stores the picture below the data folder without following a link on the way, so a link
// planted at the cache folder or at a cache file is replaced or refused, never written through.
// False when the cache folder isn't a real folder of the data folder.
bool store(const Image& picture, const std::filesystem::path& file) {
    const std::filesystem::path relative = std::filesystem::path("cache") / "news";
    std::error_code ignored;
    std::filesystem::create_directories(data_dir(), ignored);
    if (!platform::create_folders_below(data_dir(), relative)) return false;
    std::vector<std::uint8_t> png = encode_png(picture);
    if (png.empty()) return true;
    // Whole or not at all: a crash never leaves half a picture to be shown next time.
    platform::write_file_durably(data_dir() / relative / file.filename(), png, 0644);
    return true;
}

}  // namespace

std::filesystem::path news_cache_dir() {
    return data_dir() / "cache" / "news";
}

std::filesystem::path news_cache_file(std::string_view key) {
    platform::Sha256 digest;
    digest.update(key);
    platform::Sha256Digest sha256 = digest.finish().value_or(platform::Sha256Digest{});
    std::string name = hex_lower(std::span<const std::uint8_t>(sha256.data(), 12));
    return news_cache_dir() / (name + ".png");
}

std::optional<Image> load_news_picture(std::string_view key, std::stop_token stop) {
    std::filesystem::path file = news_cache_file(key);
    if (std::optional<Image> cached = read_cached(file))
        return premultiply_alpha(std::move(*cached));

    std::optional<Image> fitted = download(key, std::move(stop));
    if (!fitted) return std::nullopt;
    // Pruning deletes, so it runs only in a cache folder that is the data folder's own.
    if (store(*fitted, file)) prune_folder(file.parent_path(), kNewsCacheEntries);
    return premultiply_alpha(std::move(*fitted));
}

void prune_folder(const std::filesystem::path& folder, std::size_t keep) {
    std::error_code error;
    std::vector<std::pair<std::filesystem::file_time_type, std::filesystem::path>> entries;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        std::error_code time_error;
        auto written = it->last_write_time(time_error);
        entries.emplace_back(time_error ? std::filesystem::file_time_type::min() : written,
                             it->path());
    }
    if (entries.size() <= keep) return;
    std::sort(entries.begin(), entries.end());
    for (std::size_t i = 0; i < entries.size() - keep; ++i) {
        std::error_code ignored;
        std::filesystem::remove(entries[i].second, ignored);
    }
}

}  // namespace zumbra
