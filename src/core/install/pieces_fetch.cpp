#include "core/install/pieces_fetch.h"

#include <atomic>
#include <mutex>
#include <thread>

#include "core/install/pieces_local.h"
#include "core/text/ascii.h"

namespace zumbra {
namespace {

// What one request came to.
enum class RangeResult { Done, NetworkFailed, Unusable, WriteFailed, Stopped };

struct Shared {
    const BuildIndex& index;
    std::string_view packs_url;
    const HttpAgent& agent;
    const PieceSink& sink;
    const FetchProgressFn& progress;
    std::mutex lock;  // guards everything below and the progress calls
    std::uint64_t received = 0;
    std::optional<DownloadFailure> failure;
    bool unusable = false;
    bool write_failed = false;
    std::atomic<bool> ended{false};
};

// Brings one range; pieces that fail their digest are returned in `damaged`. Each piece is
// checked and handed on as soon as its bytes are in, so a transfer cut off keeps what came.
RangeResult fetch_range(Shared& shared, const PackRange& range,
                        std::vector<std::uint32_t>& damaged) {
    HttpRequest request;
    request.url = pack_url(shared.packs_url, shared.index.packs[range.pack]);
    request.headers.emplace_back("Range", "bytes=" + std::to_string(range.first) + "-" +
                                              std::to_string(range.first + range.length - 1));
    std::vector<std::uint8_t> body;
    PieceDecoder decoder;
    std::size_t next = 0;  // the first piece of the range not handed on yet (they are in order)
    bool wrong_answer = false;
    bool write_failed = false;
    auto hand_on_complete_pieces = [&] {
        for (; next < range.chunks.size(); ++next) {
            const std::uint32_t c = range.chunks[next];
            const IndexChunk& chunk = shared.index.chunks[c];
            const std::uint64_t start = chunk.offset - range.first;
            if (body.size() < start + chunk.stored_size) return true;
            std::span<const std::uint8_t> stored(body.data() + start, chunk.stored_size);
            std::optional<std::span<const std::uint8_t>> raw =
                decoder.decode(stored, chunk.encoding, chunk.raw_size);
            if (!raw || !is_piece(*raw, chunk)) {
                damaged.push_back(c);
                continue;
            }
            if (!shared.sink(c, *raw)) return false;
        }
        return true;
    };
    HttpSink sink;
    sink.on_head = [&](const HttpHead& head) {
        std::optional<ContentRange> got = content_range(head);
        // Only exactly the bytes asked for will do: a 200 is a server that ignores ranges.
        if (head.status != 206 || !got || got->first != range.first ||
            got->last != range.first + range.length - 1) {
            wrong_answer = true;
            return false;
        }
        body.reserve(range.length);
        return true;
    };
    sink.on_data = [&](std::string_view data) {
        if (data.size() > range.length - body.size()) {
            wrong_answer = true;
            return false;
        }
        body.insert(body.end(), data.begin(), data.end());
        {
            std::lock_guard hold(shared.lock);
            shared.received += data.size();
            if (shared.progress) shared.progress(shared.received);
        }
        if (!hand_on_complete_pieces()) {
            write_failed = true;
            return false;
        }
        return !shared.ended.load();
    };
    HttpOutcome outcome = http_stream(shared.agent, request, sink);
    if (write_failed) return RangeResult::WriteFailed;
    if (shared.agent.stop.stop_requested()) return RangeResult::Stopped;
    if (wrong_answer) return RangeResult::Unusable;
    if (!outcome.head) {
        std::lock_guard hold(shared.lock);
        if (!shared.failure)
            shared.failure = DownloadFailure{DownloadError::NotStarted, outcome.error};
        return RangeResult::NetworkFailed;
    }
    if (outcome.stopped) return RangeResult::Stopped;
    if (!outcome.complete) {
        std::lock_guard hold(shared.lock);
        if (!shared.failure) shared.failure = DownloadFailure{DownloadError::Stopped};
        return RangeResult::NetworkFailed;
    }
    // A whole answer shorter than asked for is the server's fault, not the network's.
    if (body.size() != range.length) return RangeResult::Unusable;
    return RangeResult::Done;
}

// Runs the ranges on up to `connections` threads; the pieces that failed their digest come
// back in `damaged`. False once anything ended the fetching.
bool run_ranges(Shared& shared, const std::vector<PackRange>& ranges, unsigned connections,
                std::vector<std::uint32_t>& damaged) {
    std::atomic<std::size_t> next{0};
    std::mutex damaged_lock;
    auto work = [&] {
        std::vector<std::uint32_t> mine;
        for (std::size_t i = next++; i < ranges.size() && !shared.ended; i = next++) {
            const RangeResult result = fetch_range(shared, ranges[i], mine);
            if (result == RangeResult::Done) continue;
            std::lock_guard hold(shared.lock);
            if (result == RangeResult::Unusable) shared.unusable = true;
            if (result == RangeResult::WriteFailed) shared.write_failed = true;
            if (result == RangeResult::Stopped && !shared.failure)
                shared.failure = DownloadFailure{DownloadError::Stopped};
            shared.ended = true;
        }
        std::lock_guard hold(damaged_lock);
        damaged.insert(damaged.end(), mine.begin(), mine.end());
    };
    const unsigned threads =
        std::max(1u, std::min<unsigned>(connections, static_cast<unsigned>(ranges.size())));
    {
        std::vector<std::jthread> helpers;
        for (unsigned t = 1; t < threads; ++t) helpers.emplace_back(work);
        work();
    }
    return !shared.ended;
}

}  // namespace

std::string pack_url(std::string_view packs_url, const IndexPack& pack) {
    return std::string(packs_url) + "/" + hex_lower(pack.digest) + ".pack";
}

PiecesFetched fetch_pieces(const BuildIndex& index, std::string_view packs_url,
                           const std::vector<PackRange>& ranges, const HttpAgent& agent,
                           const PieceSink& sink, const FetchProgressFn& progress,
                           unsigned connections) {
    Shared shared{index, packs_url, agent, sink, progress};
    std::vector<std::uint32_t> damaged;
    bool going = run_ranges(shared, ranges, connections, damaged);
    if (going && !damaged.empty()) {
        // Each damaged piece once more, alone; damaged again, the server's copy is bad.
        std::vector<PackRange> again = pack_ranges(index, damaged, 0, 0);
        damaged.clear();
        going = run_ranges(shared, again, connections, damaged);
        if (going && !damaged.empty()) shared.unusable = true;
    }
    PiecesFetched result;
    result.unusable = shared.unusable;
    result.write_failed = shared.write_failed;
    if (!result.unusable && !result.write_failed) result.failure = shared.failure;
    return result;
}

}  // namespace zumbra
