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
// Deletes a kept download of the game unless it is of this build; one of another game stays.
void discard_partial_download_unless(std::string_view game_id, std::string_view url,
                                     std::string_view sha256);

}  // namespace zumbra
