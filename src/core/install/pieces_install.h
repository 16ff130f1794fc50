// Bringing a build into the staging folder from its pieces: the index is fetched and checked,
// the plan made from what this machine already holds, the missing pieces fetched and every
// piece written at its place. An attempt cut off (a kill, a power cut, the network) leaves the
// staging folder and a record naming the index beside it; the next attempt at the same index
// keeps every piece already in place, and one at another index reads the old staging folder for
// pieces before it goes.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "core/install/download.h"
#include "core/install/install.h"

namespace zumbra {

struct PiecesOutcome {
    enum class Kind : std::uint8_t {
        Filled,    // the staging folder holds the whole build
        FallBack,  // the pieces can't be had from this server: take the archive instead
        Failed,    // the install ends with `failure`
    };
    Kind kind = Kind::Failed;
    InstallFailure failure{};
};

// The record of the index an unfinished staging folder is being filled from.
std::filesystem::path pieces_record_path(std::string_view game_id);

// Fills the staging folder of job.game_id from job.pieces (which must be set).
PiecesOutcome fill_staging_from_pieces(const InstallJob& job, const DownloadProgressFn& progress,
                                       const HttpAgent& agent);

}  // namespace zumbra
