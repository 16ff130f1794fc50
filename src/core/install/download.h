// Streaming a build archive to a file, with its SHA-256 computed on the way.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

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
    // A resumed request was answered with neither the rest of the bytes held (a 206 for exactly
    // them) nor the whole file (a 200): a 416, say. The destination is left as it was.
    ResumeRefused,
};

struct DownloadFailure {
    DownloadError code = DownloadError::NotStarted;
    std::string transport_error{};  // NotStarted only
    std::uint16_t http_status = 0;  // HttpStatus only
    bool operator==(const DownloadFailure&) const = default;
};

struct DownloadResult {
    std::optional<DownloadFailure> error;  // absent on success
    std::string sha256;                    // of the whole file, lower-case hex; set on success
    bool continued = false;  // the body continued bytes that were already in the destination
};

// Where a download picks up again: the bytes already in the destination, and what the server
// called the file when they came (its ETag, or its Last-Modified date).
struct ResumePoint {
    std::uint64_t offset = 0;
    std::string validator;
};

struct Continuation {
    // Asks for the rest of the destination's first `offset` bytes, on the condition that the
    // file is still the one `validator` names; a 206 for exactly those bytes continues them, a
    // 200 starts over. The bytes are read back into the digest before the request goes out. The
    // whole file is asked for instead when the destination is not a regular file of exactly
    // `offset` bytes with no other link, or the validator is not usable_validator.
    std::optional<ResumePoint> from;
    // Called once the body starts, before any of it is written, with the validator the response
    // carries (empty when it carries none a later request could resume with) and whether the
    // body continues the bytes held.
    std::function<void(const std::string& validator, bool continued)> on_body;
};

// GETs the address with the download agent into the destination, made afresh in place of
// whatever stood at its name (a link or a folder included). A body longer than max_bytes
// (announced or sent) stops as it passes the limit and is deleted.
DownloadResult download_file(std::string_view url, const std::filesystem::path& destination,
                             const DownloadProgressFn& progress, std::uint64_t max_bytes,
                             const HttpAgent& agent = download_agent());
// The same, continuing the destination's first bytes when `continuation` says where. The digest
// covers the whole file either way, and progress counts from the bytes already held.
DownloadResult download_file(std::string_view url, const std::filesystem::path& destination,
                             const DownloadProgressFn& progress, std::uint64_t max_bytes,
                             const HttpAgent& agent, const Continuation& continuation);

// True when the text may go back into a request header as a validator: 1 to 512 characters of
// visible ASCII (no line break can add a header).
bool usable_validator(std::string_view text);
// What a response calls its file for a later range request: a strong ETag, else the
// Last-Modified date; empty when it gives neither, or one that can't go back into a header.
std::string resume_validator(const HttpHead& head);
// FIRST, LAST and SIZE of a 206's "Content-Range: bytes FIRST-LAST/SIZE" ("*" for an unknown
// size reads as 0); nothing when it is missing or malformed, or FIRST is past LAST.
struct ContentRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    std::uint64_t size = 0;
};
std::optional<ContentRange> content_range(const HttpHead& head);
// The first byte and the file's whole size from a 206's "Content-Range: bytes FIRST-LAST/SIZE"
// when LAST is the file's last byte; nothing for anything else.
std::optional<std::pair<std::uint64_t, std::uint64_t>> tail_range(const HttpHead& head);

}  // namespace zumbra
