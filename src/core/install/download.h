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

// Why a download failed; the application words each for the player.
enum class DownloadError : std::uint8_t {
    NotStarted,  // no response came; the transport's description is kept
    HttpStatus,  // a status other than 200; the status is kept
    SaveFailed,  // the file can't be opened or written
    Stopped,     // the body broke off
    TooLarge,    // more than allowed came; what came is deleted
};

struct DownloadFailure {
    DownloadError code = DownloadError::NotStarted;
    std::string transport_error{};  // NotStarted only
    std::uint16_t http_status = 0;  // HttpStatus only
    bool operator==(const DownloadFailure&) const = default;
};

struct DownloadResult {
    std::optional<DownloadFailure> error;  // absent on success
    std::string sha256;                    // of the bytes written, lower-case hex; set on success
};

// GETs the address with the download agent into the destination (created or truncated). A body
// longer than max_bytes (announced or sent) stops as it passes the limit and is deleted.
DownloadResult download_file(std::string_view url, const std::filesystem::path& destination,
                             const DownloadProgressFn& progress, std::uint64_t max_bytes,
                             const HttpAgent& agent = download_agent());

}  // namespace zumbra
