// Unpacking a game build from a ZIP archive without ever writing outside the chosen folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/archive/entry_names.h"

namespace zumbra {

// Why an unpack stopped; the install step turns each into a message for the player.
enum class UnpackError {
    OpenFailed,    // the archive can't be read or is not a ZIP
    EntryDamaged,  // an entry can't be opened, is encrypted or is neither stored nor Deflate
    WriteFailed,   // a file can't be made or written, or its data is corrupt or mis-sized
};

// How much one archive may unpack to, whatever room the disk has.
inline constexpr std::uint64_t kLargestUnpackedBuild = 256ull << 30;

// Unpacks every entry of the archive into `into` (which must exist), in archive order, later
// duplicates overwriting earlier ones. Unsafe names, links and devices are skipped silently.
// Returns the first error, or nothing on success; files written before an error stay.
// An archive whose entries share bytes of the file, or whose declared sizes add up to more
// than most_unpacked or the free space at `into`, is refused as OpenFailed before anything is
// written; so is one whose central directory claims more than 1,048,576 entries or 256 MiB,
// before it is read. Running out of memory (or any other exception) ends it as OpenFailed.
std::optional<UnpackError> unpack_archive(const std::filesystem::path& archive,
                                          const std::filesystem::path& into,
                                          std::uint64_t most_unpacked = kLargestUnpackedBuild);
// The same for an archive held in memory.
std::optional<UnpackError> unpack_archive_bytes(
    std::span<const std::uint8_t> bytes, const std::filesystem::path& into,
    std::uint64_t most_unpacked = kLargestUnpackedBuild);

// The program inside a launcher release, read into memory.
struct ProgramBytes {
    std::vector<std::uint8_t> bytes;
    std::optional<std::string> error;  // why the archive or an entry couldn't be read
};

// Joins, in archive order, every entry whose name ends in ".exe" in any letter case; when there
// is none, every entry whose file name (the part after the last "/" or "\") equals
// `own_file_name`, which is how a release for a system without extensions names its program.
// Other entries are ignored, and an archive without a match gives empty bytes. More than
// `limit` bytes in all is an error, so a damaged size can't exhaust memory, and so is a central
// directory beyond the bounds unpack_archive keeps or running out of memory.
ProgramBytes collect_program(const std::filesystem::path& archive, std::string_view own_file_name,
                             std::uint64_t limit);

}  // namespace zumbra
