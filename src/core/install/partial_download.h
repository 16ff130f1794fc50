// A game download kept for resuming. "download.zip.partial" in the data folder holds the bytes
// received so far and "download.zip.resume" says what they are; a whole download never goes by
// these names, and only a download of the same build (the same address and digest) continues
// them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/install/download.h"

namespace zumbra {

struct PartialDownload {
    std::string game_id;
    std::string url;
    std::string sha256;      // lower-case hex
    std::uint64_t size = 0;  // as the manifest announced it; 0 = unknown
    std::string validator;   // the server's ETag or Last-Modified for the file
    bool operator==(const PartialDownload&) const = default;
};

std::filesystem::path partial_download_path();
std::filesystem::path partial_record_path();

// The record, when it is there and whole; nothing for a missing or unreadable one, or one whose
// validator could not go back into a request header (usable_validator).
std::optional<PartialDownload> read_partial_record();
// How many bytes are kept, when a regular file with no other link holds them at the partial
// download's name; nothing for anything else there (a link, a folder, a pipe), which is never
// continued.
std::optional<std::uint64_t> partial_download_size();
// Writes the record in place of the old one, atomically; false when it couldn't be written.
bool write_partial_record(const PartialDownload& record);
// Deletes the kept bytes and their record, whatever stands at their names (a folder included),
// never following a link.
void discard_partial_download();
// How a download of this build goes on from what is kept: the kept bytes resume only when the
// record names this very build (game, address, digest and size) and they are fewer than `most`,
// and anything else kept goes now; once the body starts, the record of what arrives is written
// before the first byte (or none, without a digest or a validator to trust a resume by).
Continuation continue_kept_download(const PartialDownload& wanted, std::uint64_t most);
// After a download into the kept file failed: its bytes stay for the next attempt when the
// transfer broke off, never started or got another status, and a record says what they are;
// otherwise they go.
void keep_or_discard_after(const DownloadFailure& failure);
// Deletes a kept download of the game unless it is of this build; one of another game stays.
void discard_partial_download_unless(std::string_view game_id, std::string_view url,
                                     std::string_view sha256);

}  // namespace zumbra
