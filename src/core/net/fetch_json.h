// The GET of a JSON document that manifests and patch notes share.
#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zumbra {

// The address with the cache-busting "t=" parameter (seconds since 1970) appended after "?" or,
// when the address already has one, after "&".
std::string cache_busting_url(std::string_view url, long long unix_seconds);
// Seconds since 1970 by the system clock.
long long unix_now();
// Fetches the address with "t=" set to unix_seconds through the JSON agent; only a 200 reply
// whose body is at most max_bytes counts, anything else gives nothing. A stop request ends the
// call under way, with nothing.
std::optional<std::string> fetch_body(std::string_view url, long long unix_seconds,
                                      std::size_t max_bytes, std::stop_token stop = {});
// The most a JSON document fetched from outside may take.
inline constexpr std::size_t kMaxFetchedJson = 4u << 20;
// Fetches the address with a fresh "t=" through the JSON agent; only a 200 reply whose body is
// at most 4 MiB of JSON (nested no deeper than kMaxJsonDepth) counts, anything else gives nothing.
// A stop request ends the call under way, with nothing.
std::optional<nlohmann::json> fetch_json(std::string_view url, std::stop_token stop = {});

}  // namespace zumbra
