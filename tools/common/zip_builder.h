// Writes the deterministic ZIP archives of game builds and launcher releases, for the
// development web service and the publishing tool.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace zumbra::tools {

struct ZipEntry {
    std::string name;            // path inside the archive, "/"-separated
    std::string bytes;           // file content
    std::uint32_t mode = 0644;   // Unix permission bits recorded for the file
    std::filesystem::path file;  // when set, the content is read from this file instead of bytes
    bool stored = false;         // kept as is: compressing incompressible bytes only costs time
};

// Writes a Deflate-compressed archive of the entries to path, replacing it atomically; entries
// carry a fixed timestamp, so the same entries always give the same bytes. Throws
// std::runtime_error on failure.
void write_zip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries);

}  // namespace zumbra::tools
