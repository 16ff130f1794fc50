// Patch-notes pictures: fetched once, shrunk to the card size and kept as PNG files in the data
// folder, so later loads need no network. Runs on the news loader threads; no window code.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string_view>

#include "core/image/image.h"
#include "core/image/resize.h"

namespace zumbra {

// Pictures are stored no larger than this, the size of a card's picture area at twice the scale.
inline constexpr PixelSize kNewsPictureBox{668, 208};
// How many files the cache folder keeps after a store.
inline constexpr std::size_t kNewsCacheEntries = 30;

// data_dir()/cache/news.
std::filesystem::path news_cache_dir();
// The cache file of an image address: the first 12 bytes of its SHA-256 as 24 lower-case hex
// digits, then ".png", inside news_cache_dir().
std::filesystem::path news_cache_file(std::string_view key);
// The picture for the address, premultiplied: the cached PNG when it decodes, else a download
// (status 200, at most 16 MiB, PNG/JPEG/BMP by content) fitted into kNewsPictureBox, stored and
// followed by a prune. Nothing on any failure; failures to store only cost the caching. A stop
// request ends a download under way, with nothing.
std::optional<Image> load_news_picture(std::string_view key, std::stop_token stop = {});
// Deletes the oldest-written entries of the folder (ties by path) until at most keep remain;
// failures are ignored.
void prune_folder(const std::filesystem::path& folder, std::size_t keep);

}  // namespace zumbra
