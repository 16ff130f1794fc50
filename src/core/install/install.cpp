#include "core/install/install.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <system_error>

#include "core/archive/archive.h"
#include "core/catalogue/catalogue.h"
#include "core/locations/locations.h"
#include "core/platform/platform.h"
#include "core/text/ascii.h"

namespace zumbra {
namespace {

namespace fs = std::filesystem;

const std::string kWriteFailed = "Couldn't write the game files (is there enough space?).";
const std::string kSwapFailed = "Couldn't finish installing. Is the game still open?";

void remove_quietly(const fs::path& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
}

bool exists_quietly(const fs::path& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

bool write_text(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    return !out.fail();
}

// Moves the old install aside, the new one in, then drops the old one. A failure before the new
// one is in place puts the old one back, so the player never keeps half a game.
std::optional<std::string> swap_in(const fs::path& staging, const fs::path& install,
                                   const fs::path& aside) {
    std::error_code ec;
    remove_quietly(aside);
    bool had_install = exists_quietly(install);
    if (had_install) {
        fs::rename(install, aside, ec);
        if (ec) return kSwapFailed;
    }
    fs::rename(staging, install, ec);
    if (ec) {
        if (had_install) fs::rename(aside, install, ec);
        return kSwapFailed;
    }
    remove_quietly(aside);
    return std::nullopt;
}

// The archive and its unpacked files sit on the disk together until the swap; unpacked, a
// build takes at least what its archive does. A disk that can't tell its free space is tried.
bool room_for_download(std::uint64_t archive_size) {
    std::error_code ec;
    fs::create_directories(data_dir(), ec);
    std::optional<std::uint64_t> available = platform::free_space(data_dir());
    return !available || archive_size <= *available / 2;
}

}  // namespace

fs::path aside_dir(std::string_view game_id) {
    return install_dir(game_id).parent_path() /
           (std::string(find_game(game_id).install_subfolder) + "_old");
}

std::optional<std::string> run_install(const InstallJob& job, const DownloadProgressFn& progress,
                                       const HttpAgent& agent) {
    const fs::path download = data_dir() / "download.zip";
    const fs::path staging = staging_dir(job.game_id);
    const fs::path install = install_dir(job.game_id);
    recover_interrupted_install(job.game_id);

    std::error_code ec;
    fs::remove(download, ec);
    if (job.size > 0 && !room_for_download(job.size))
        return "Couldn't save the download (is there enough space?).";
    const std::uint64_t most = job.size > 0 ? job.size : kLargestBuildDownload;
    DownloadResult fetched = download_file(job.url, download, progress, most, agent);
    if (fetched.error) return fetched.error;

    if (!job.sha256.empty() && fetched.sha256 != ascii_lower(job.sha256)) {
        fs::remove(download, ec);
        return "The download was damaged. Click to try again.";
    }

    auto fail_unpacked = [&](std::string text) {
        fs::remove(download, ec);
        remove_quietly(staging);
        return std::optional<std::string>(std::move(text));
    };
    remove_quietly(staging);
    fs::create_directories(staging, ec);
    if (ec) return fail_unpacked(kWriteFailed);
    if (auto error = unpack_archive(download, staging)) {
        switch (*error) {
            case UnpackError::OpenFailed:
                return fail_unpacked("The download couldn't be opened.");
            case UnpackError::EntryDamaged:
                return fail_unpacked("The download is damaged.");
            case UnpackError::WriteFailed:
                return fail_unpacked(kWriteFailed);
        }
    }
    fs::remove(download, ec);

    // The marker goes in before the swap, so the folder that appears is complete with it.
    if (!write_text(staging / "version.txt", job.version)) {
        remove_quietly(staging);
        return "Couldn't finish installing.";
    }
    return swap_in(staging, install, aside_dir(job.game_id));
}

void recover_interrupted_install(std::string_view game_id) {
    const fs::path install = install_dir(game_id);
    const fs::path aside = aside_dir(game_id);
    if (!exists_quietly(aside)) return;
    std::error_code ec;
    if (!exists_quietly(install)) fs::rename(aside, install, ec);
    if (exists_quietly(aside)) remove_quietly(aside);
}

}  // namespace zumbra
