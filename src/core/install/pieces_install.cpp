#include "core/install/pieces_install.h"

#include <chrono>
#include <string>
#include <system_error>
#include <unordered_set>

#include "core/catalogue/catalogue.h"
#include "core/install/pieces_fetch.h"
#include "core/install/pieces_local.h"
#include "core/install/pieces_plan.h"
#include "core/locations/locations.h"
#include "core/platform/platform.h"
#include "core/text/ascii.h"
#include "core/text/path_text.h"

namespace zumbra {
namespace {

namespace fs = std::filesystem;
using Kind = PiecesOutcome::Kind;

PiecesOutcome failed(InstallError code) {
    return {Kind::Failed, InstallFailure{code}};
}

// The index the manifest names, when it is exactly the bytes the manifest promises and reads.
std::optional<BuildIndex> fetch_index(const PiecesSource& source, const HttpAgent& agent) {
    HttpRequest request;
    request.url = source.index_url;
    HttpReply reply = http_fetch(agent, request, source.index_size);
    if (!reply.head || reply.head->status != 200 || !reply.body_ok ||
        reply.body.size() != source.index_size)
        return std::nullopt;
    const std::span<const std::uint8_t> bytes(
        reinterpret_cast<const std::uint8_t*>(reply.body.data()), reply.body.size());
    std::optional<platform::Sha256Digest> digest = sha256_of(bytes);
    if (!digest || hex_lower(*digest) != source.index_sha256) return std::nullopt;
    return read_index_file(bytes);
}

// Moves an earlier attempt's staging folder out of the way under a leftover's name (which the
// next start deletes if this run doesn't); empty when it had to be deleted instead.
fs::path move_aside(const fs::path& staging) {
    auto tag = static_cast<unsigned long long>(
        std::chrono::system_clock::now().time_since_epoch().count());
    fs::path aside = staging;
    aside += "." + std::to_string(tag);
    if (!platform::rename_path(staging, aside)) return aside;
    platform::remove_tree(staging);
    return {};
}

// Every folder of the build, and every file not already held whole at its full size, so
// pieces can land anywhere.
bool lay_out(const fs::path& staging, const BuildIndex& index, const std::vector<bool>& whole) {
    for (std::size_t e = 0; e < index.entries.size(); ++e) {
        const IndexEntry& entry = index.entries[e];
        if (whole[e]) continue;
        const fs::path relative = path_from_text(entry.name);
        if (entry.folder) {
            if (!platform::create_folders_below(staging, relative)) return false;
            continue;
        }
        std::optional<platform::File> file = platform::open_file_below(staging, relative);
        // A build's files never need more rights than 0755, whatever the index says, and their
        // owner must be able to write them until every piece is in (and a later repair after).
        if (!file)
            file = platform::create_file_below(staging, relative, (entry.mode & 0755) | 0600);
        if (!file || !platform::set_file_size(*file, entry.size) || !platform::close_file(*file))
            return false;
    }
    return true;
}

bool write_spots(const fs::path& staging, const BuildIndex& index,
                 const std::vector<PieceSpot>& spots, std::span<const std::uint8_t> bytes) {
    for (const PieceSpot& spot : spots) {
        std::optional<platform::File> file =
            platform::open_file_below(staging, path_from_text(index.entries[spot.entry].name));
        if (!file || !platform::seek_file(*file, spot.offset) ||
            !platform::write_all(*file, bytes) || !platform::close_file(*file))
            return false;
    }
    return true;
}

}  // namespace

fs::path pieces_record_path(std::string_view game_id) {
    return data_dir() / (std::string(find_game(game_id).install_subfolder) + "_pieces.txt");
}

PiecesOutcome fill_staging_from_pieces(const InstallJob& job, const DownloadProgressFn& progress,
                                       const HttpAgent& agent) {
    const fs::path staging = staging_dir(job.game_id);
    const fs::path record = pieces_record_path(job.game_id);
    const std::optional<BuildIndex> index = fetch_index(*job.pieces, agent);
    if (!index) return {Kind::FallBack};
    auto stopped = [&] { return agent.stop.stop_requested(); };

    std::error_code ec;
    const std::string& wanted = job.pieces->index_sha256;
    const std::optional<std::string> recorded = platform::read_small_file(record, 256);
    const bool resuming = recorded && *recorded == wanted && fs::is_directory(staging, ec);
    fs::path earlier;
    struct DropEarlier {
        fs::path& path;
        ~DropEarlier() {
            if (!path.empty()) platform::remove_tree(path);
        }
    } drop_earlier{earlier};
    auto give_up = [&](InstallError code) {
        platform::remove_tree(record);
        platform::remove_tree(staging);
        return failed(code);
    };
    if (!resuming) {
        platform::remove_tree(record);
        if (fs::symlink_status(staging, ec).type() != fs::file_type::not_found)
            earlier = move_aside(staging);
        fs::create_directories(data_dir(), ec);
        // The record is on the disk before the first piece, so pieces are never kept without it.
        if (!fs::create_directories(staging, ec) || ec ||
            !platform::write_file_durably(record, wanted, 0644))
            return give_up(InstallError::WriteFailed);
    }

    if (resuming && !remove_strays(*index, staging)) return give_up(InstallError::WriteFailed);
    // Files the installed build holds unchanged become the new build's without a copy; the
    // rest is found piece by piece.
    const fs::path installed = install_dir(job.game_id);
    const std::vector<bool> whole = link_unchanged_files(*index, installed, staging, stopped);
    std::vector<std::vector<bool>> in_place =
        resuming ? pieces_in_place(*index, staging) : std::vector<std::vector<bool>>{};
    in_place.resize(index->entries.size());
    std::unordered_set<std::string> taken_whole;
    for (std::size_t e = 0; e < whole.size(); ++e) {
        if (!whole[e]) continue;
        in_place[e].assign(index->entries[e].chunks.size(), true);
        taken_whole.insert(index->entries[e].name);
    }
    LocalPieces local;
    add_pieces_of_whole_files(*index, staging, whole, local);
    find_local_pieces(*index, installed, local, stopped, taken_whole);
    if (!earlier.empty()) find_local_pieces(*index, earlier, local, stopped);
    PiecesPlan plan = plan_pieces(*index, in_place, local);
    if (stopped()) return {Kind::Failed, {InstallError::Download, {DownloadError::Stopped}}};

    // What is still to be written must fit; nothing else waits on the disk beside it.
    std::optional<std::uint64_t> available = platform::free_space(staging);
    if (available && plan.write_bytes > *available) return give_up(InstallError::NoRoom);
    if (!lay_out(staging, *index, whole)) return give_up(InstallError::WriteFailed);

    std::vector<std::uint32_t> missing;
    for (const PackRange& range : plan.fetch)
        missing.insert(missing.end(), range.chunks.begin(), range.chunks.end());
    const std::size_t planned = missing.size();
    for (const auto& [chunk, where] : plan.copy) {
        if (stopped()) return {Kind::Failed, {InstallError::Download, {DownloadError::Stopped}}};
        // A file that changed since it was read is no source: the piece is fetched instead.
        std::optional<std::vector<std::uint8_t>> bytes =
            read_local_piece(where, index->chunks[chunk]);
        if (!bytes) {
            missing.push_back(chunk);
            continue;
        }
        if (!write_spots(staging, *index, plan.spots[chunk], *bytes))
            return give_up(InstallError::WriteFailed);
    }
    if (missing.size() != planned) plan.fetch = pack_ranges(*index, missing);

    std::uint64_t total = 0;
    for (const PackRange& range : plan.fetch) total += range.length;
    if (!plan.fetch.empty()) {
        if (progress) progress(0, total);
        PiecesFetched fetched = fetch_pieces(
            *index, job.pieces->packs_url, plan.fetch, agent,
            [&](std::uint32_t chunk, std::span<const std::uint8_t> bytes) {
                return write_spots(staging, *index, plan.spots[chunk], bytes);
            },
            [&](std::uint64_t received) {
                if (progress) progress(received, total);
            });
        if (fetched.write_failed) return give_up(InstallError::WriteFailed);
        if (fetched.unusable) {
            platform::remove_tree(record);
            return {Kind::FallBack};
        }
        if (fetched.failure) return {Kind::Failed, {InstallError::Download, *fetched.failure}};
    }
    return {Kind::Filled};
}

}  // namespace zumbra
