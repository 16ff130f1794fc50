#include "core/install/install.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <system_error>

#include "core/archive/archive.h"
#include "core/catalogue/catalogue.h"
#include "core/install/partial_download.h"
#include "core/install/pieces_install.h"
#include "core/locations/locations.h"
#include "core/platform/platform.h"
#include "core/text/ascii.h"
#include "core/text/path_text.h"

namespace zumbra {
namespace {

namespace fs = std::filesystem;

const InstallFailure kSwapFailed{InstallError::SwapFailed};

void remove_quietly(const fs::path& path) {
    platform::remove_tree(path);
}

bool exists_quietly(const fs::path& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

// Names of leftovers moved out of the way: the folder's name, a full stop, then a tag. Install
// subfolder names hold no full stop, so these never clash with a game's own folders.
bool is_moved_leftover(const std::string& name, std::string_view subfolder) {
    for (const char* suffix : {"_old.", "_new."}) {
        std::string prefix = std::string(subfolder) + suffix;
        if (name.size() > prefix.size() && name.starts_with(prefix)) return true;
    }
    return false;
}

// Frees the name `folder` for the install. What can't be deleted (a file held open, a
// read-only part) is moved aside under a name of its own, which later installs and starts try
// to delete again, so one stubborn leftover never blocks every update after it.
bool clear_name(const fs::path& folder) {
    if (platform::remove_tree(folder)) return true;
    auto now = std::chrono::system_clock::now().time_since_epoch();
    auto tag = static_cast<unsigned long long>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
    for (int attempt = 0; attempt < 8; ++attempt) {
        fs::path moved = folder;
        moved += "." + std::to_string(tag + static_cast<unsigned long long>(attempt));
        if (exists_quietly(moved)) continue;
        // A refusal other than the name being taken repeats for every name (and each waits
        // out a holder first on Windows): one try is enough.
        if (!platform::rename_path(folder, moved)) return true;
        break;
    }
    return !exists_quietly(folder);
}

// The program the launcher starts must be in the new build: without it the swap would trade a
// working game for one that can't start. Only a plain relative path counts.
bool has_program(const fs::path& staging, std::string_view exe_name) {
    const fs::path relative = path_from_text(exe_name);
    if (relative.empty() || !relative.is_relative()) return false;
    for (const fs::path& part : relative)
        if (part == "..") return false;
    std::error_code ec;
    return fs::symlink_status(staging / relative, ec).type() == fs::file_type::regular;
}

bool write_text(const fs::path& path, const std::string& text) {
    return platform::write_file_durably(path, text, 0644);
}

// Moves the old install aside, the new one in, then drops the old one. A failure before the new
// one is in place puts the old one back, so the player never keeps half a game.
std::optional<InstallFailure> swap_in(const fs::path& staging, const fs::path& install,
                                      const fs::path& aside) {
    if (!clear_name(aside)) return kSwapFailed;
    bool had_install = exists_quietly(install);
    if (had_install && platform::rename_path(install, aside)) return kSwapFailed;
    if (platform::rename_path(staging, install)) {
        if (had_install) platform::rename_path(aside, install);
        return kSwapFailed;
    }
    // The renames reach the disk before the old build is deleted: after a power cut the data
    // folder holds either the new build or the old one aside, which the next start puts back.
    platform::sync_folder(install.parent_path());
    clear_name(aside);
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

// Brings the build's archive into the staging folder: the download (continuing a kept one of
// the same build), its digest, the unpacking.
std::optional<InstallFailure> fill_staging_from_archive(const InstallJob& job,
                                                        const DownloadProgressFn& progress,
                                                        const HttpAgent& agent) {
    const fs::path download = data_dir() / "download.zip";
    const fs::path staging = staging_dir(job.game_id);
    std::error_code ec;
    // Whatever stands at the name goes, a folder too, so the finished download can take it.
    platform::remove_tree(download);
    if (job.size > 0 && !room_for_download(job.size)) return InstallFailure{InstallError::NoRoom};
    const std::uint64_t most = job.size > 0 ? job.size : kLargestBuildDownload;
    // Without a digest to check the whole file against, a resumed download could never be
    // trusted, so none is kept.
    const std::string sha256 = ascii_lower(job.sha256);
    Continuation continuation =
        continue_kept_download({job.game_id, job.url, sha256, job.size, {}}, most);
    // A resume that goes wrong (refused, or bytes that fail the digest) starts over from zero
    // once; a download from zero is never repeated here.
    for (;;) {
        DownloadResult fetched =
            download_file(job.url, partial_download_path(), progress, most, agent, continuation);
        if (fetched.error && fetched.error->code == DownloadError::ResumeRefused) {
            discard_partial_download();
            continuation.from.reset();
            continue;
        }
        if (fetched.error) {
            keep_or_discard_after(*fetched.error);
            return InstallFailure{InstallError::Download, *fetched.error};
        }
        if (!sha256.empty() && fetched.sha256 != sha256) {
            discard_partial_download();
            if (fetched.continued) {
                continuation.from.reset();
                continue;
            }
            return InstallFailure{InstallError::DigestMismatch};
        }
        break;
    }
    // Whole and checked, the download takes the name of one.
    platform::remove_tree(partial_record_path());
    if (platform::rename_path(partial_download_path(), download)) {
        discard_partial_download();
        return InstallFailure{InstallError::WriteFailed};
    }

    auto fail_unpacked = [&](InstallError code) {
        fs::remove(download, ec);
        remove_quietly(staging);
        return std::optional<InstallFailure>(InstallFailure{code});
    };
    clear_name(staging);
    fs::create_directories(staging, ec);
    if (ec) return fail_unpacked(InstallError::WriteFailed);
    if (auto error = unpack_archive(download, staging)) {
        switch (*error) {
            case UnpackError::OpenFailed:
                return fail_unpacked(InstallError::OpenFailed);
            case UnpackError::EntryDamaged:
                return fail_unpacked(InstallError::EntryDamaged);
            case UnpackError::WriteFailed:
                return fail_unpacked(InstallError::WriteFailed);
        }
    }
    fs::remove(download, ec);
    return std::nullopt;
}

// The staging folder holds the whole build: it gets its marker, reaches the disk and is swapped
// in. A build that can't start is refused here, whichever way it came.
std::optional<InstallFailure> finish_install(const InstallJob& job) {
    const fs::path staging = staging_dir(job.game_id);
    auto fail = [&](InstallError code) {
        remove_quietly(staging);
        platform::remove_tree(pieces_record_path(job.game_id));
        return std::optional<InstallFailure>(InstallFailure{code});
    };
    std::string program =
        job.exe_name.empty() ? std::string(find_game(job.game_id).exe_name) : job.exe_name;
    if (!has_program(staging, program)) return fail(InstallError::ProgramMissing);
    // An archive made where files carry no execute right (on Windows, say) stores none, and the
    // program would then never start, however often it is installed again.
    if (!platform::make_executable(staging / program)) return fail(InstallError::WriteFailed);

    // The marker goes in before the swap, so the folder that appears is complete with it.
    if (!write_text(staging / "version.txt", job.version)) {
        std::optional<InstallFailure> failure = fail(InstallError::MarkerFailed);
        return failure;
    }
    // One sync of the whole file system is far cheaper than one per written file, and without
    // it a power cut soon after the swap can leave a build of empty files.
    if (!platform::sync_file_system(staging)) return fail(InstallError::WriteFailed);
    std::optional<InstallFailure> swapped =
        swap_in(staging, install_dir(job.game_id), aside_dir(job.game_id));
    if (!swapped) platform::remove_tree(pieces_record_path(job.game_id));
    return swapped;
}

}  // namespace

fs::path aside_dir(std::string_view game_id) {
    return install_dir(game_id).parent_path() /
           (std::string(find_game(game_id).install_subfolder) + "_old");
}

std::optional<InstallFailure> run_install(const InstallJob& job, const DownloadProgressFn& progress,
                                          const HttpAgent& agent) {
    recover_interrupted_install(job.game_id);
    bool filled = false;
    if (job.pieces) {
        // A server that can't serve the pieces gets one more chance, with the whole archive.
        PiecesOutcome pieces = fill_staging_from_pieces(job, progress, agent);
        if (pieces.kind == PiecesOutcome::Kind::Failed) return pieces.failure;
        filled = pieces.kind == PiecesOutcome::Kind::Filled;
    }
    if (!filled) {
        platform::remove_tree(pieces_record_path(job.game_id));
        if (std::optional<InstallFailure> failure = fill_staging_from_archive(job, progress, agent))
            return failure;
    } else {
        // A kept download of this game is of no more use.
        discard_partial_download_unless(job.game_id, {}, {});
    }
    return finish_install(job);
}

void recover_interrupted_install(std::string_view game_id) {
    const fs::path install = install_dir(game_id);
    const fs::path aside = aside_dir(game_id);
    std::error_code ec;
    if (exists_quietly(aside)) {
        if (!exists_quietly(install)) platform::rename_path(aside, install);
        // Only a copy the install folder no longer needs is deleted.
        if (exists_quietly(aside) && exists_quietly(install)) remove_quietly(aside);
    }
    // A record of pieces speaks of the staging folder; without it, it is one that a run ending
    // between the swap and the record's removal left.
    if (!exists_quietly(staging_dir(game_id))) platform::remove_tree(pieces_record_path(game_id));
    const std::string_view subfolder = find_game(game_id).install_subfolder;
    for (fs::directory_iterator it(install.parent_path(), ec), end; !ec && it != end;
         it.increment(ec)) {
        if (is_moved_leftover(path_text(it->path().filename()), subfolder))
            remove_quietly(it->path());
    }
}

}  // namespace zumbra
