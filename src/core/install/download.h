// Streaming a build archive to a file, with its SHA-256 computed on the way.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/net/http.h"

namespace zumbra {

// Called as each piece of the body arrives, with the bytes received so far and the announced
// total (0 = unknown). Writing may lag behind by up to one buffer; the file is whole when
// download_file returns.
using DownloadProgressFn = std::function<void(std::uint64_t received, std::uint64_t total)>;

struct DownloadResult {
    std::optional<std::string> error;  // one of the player texts below; absent on success
    std::string sha256;                // of the bytes written, lower-case hex; set on success
};

// GETs the address with the download agent into the destination (created or truncated):
// "The download couldn't start ({})." when no response came, "The download failed (HTTP {}).
// Check your internet and try again." for a status other than 200, "Couldn't save the
// download (is there enough space?)." when the file can't be opened or written, and "The
// download stopped. Check your internet and try again." when the body breaks off. A body
// longer than max_bytes (announced or sent) stops as it passes the limit, is deleted and gives
// "The download was damaged. Click to try again.".
DownloadResult download_file(std::string_view url, const std::filesystem::path& destination,
                             const DownloadProgressFn& progress, std::uint64_t max_bytes,
                             const HttpAgent& agent = download_agent());

}  // namespace zumbra
