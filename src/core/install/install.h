// Installing a game build: download, digest check, unpack beside the old install, swap, mark.
// The old install stays whole until the new one is complete on disk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/install/download.h"

namespace zumbra {

// Where a build published in pieces lies: its index (address, digest and size as the manifest
// names them) and the folder of its packs (a pack's address is that folder, "/", its name).
struct PiecesSource {
    std::string index_url;
    std::string index_sha256;  // lower-case hex
    std::uint64_t index_size = 0;
    std::string packs_url;
    bool operator==(const PiecesSource&) const = default;
};

struct InstallJob {
    std::string game_id;
    std::string url;
    std::string sha256;  // expected digest in any letter case; empty skips the check
    std::string version;
    // The program the launcher starts, relative to the install folder; empty means the
    // catalogue's name. A build without it is refused before the swap; with it, the program is
    // made executable whatever rights the archive stored.
    std::string exe_name;
    std::uint64_t size = 0;  // the archive's bytes as the manifest announces them; 0 = unknown
    std::optional<PiecesSource> pieces{};  // the same build in pieces, when it is offered
};

// Why an install failed; the application words each for the player.
enum class InstallError : std::uint8_t {
    Download,        // the download failed; InstallFailure::download says how
    NoRoom,          // the disk can't hold the archive and as much again unpacked
    DigestMismatch,  // the archive isn't the one the manifest names
    WriteFailed,     // the staging folder or a file in it can't be made or written
    OpenFailed,      // the archive can't be read or is not a ZIP
    EntryDamaged,    // an entry can't be opened
    ProgramMissing,  // the build lacks the program the launcher starts; the old install stays
    SwapFailed,      // the new build couldn't be moved into place
    MarkerFailed,    // the version marker couldn't be written
};

struct InstallFailure {
    InstallError code = InstallError::Download;
    DownloadFailure download{};  // Download only
    bool operator==(const InstallFailure&) const = default;
};

// How much a download may bring when the manifest tells no size.
inline constexpr std::uint64_t kLargestBuildDownload = 64ull << 30;

// Where the old install waits while the new one is moved in ("game_old" for the first game).
std::filesystem::path aside_dir(std::string_view game_id);
// Runs the whole install on the calling thread; nothing on success. A download
// never brings more than the announced size (or the ceiling above), and with a known size it
// starts only when the data folder's disk has room for the archive and as much again unpacked.
std::optional<InstallFailure> run_install(const InstallJob& job, const DownloadProgressFn& progress,
                                          const HttpAgent& agent = download_agent());
// Puts right what an install cut off by a crash left behind: an old install
// still moved aside comes back, a finished swap loses its leftovers (a record of pieces
// without its staging folder among them).
void recover_interrupted_install(std::string_view game_id);

}  // namespace zumbra
