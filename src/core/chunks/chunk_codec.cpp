#include "core/chunks/chunk_codec.h"

#include <algorithm>
#include <stdexcept>

#include <zstd.h>

namespace zumbra {

std::vector<std::uint8_t> zstd_compress(std::span<const std::uint8_t> raw, int level) {
    std::vector<std::uint8_t> out(ZSTD_compressBound(raw.size()));
    level = std::clamp(level, 1, ZSTD_maxCLevel());
    const std::size_t written =
        ZSTD_compress(out.data(), out.size(), raw.data(), raw.size(), level);
    // Only a destination that is too small fails, and the bound rules that out.
    if (ZSTD_isError(written)) throw std::runtime_error(ZSTD_getErrorName(written));
    out.resize(written);
    return out;
}

namespace {

// One frame that declares at most `most` bytes, decompressed into `out` (resized to fit) with
// `context`, or a context of its own when that is null.
bool decompress_frame(std::span<const std::uint8_t> frame, std::uint64_t most,
                      std::vector<std::uint8_t>& out, ZSTD_DCtx* context) {
    // Exactly one frame, nothing after it.
    if (ZSTD_findFrameCompressedSize(frame.data(), frame.size()) != frame.size()) return false;
    const unsigned long long declared = ZSTD_getFrameContentSize(frame.data(), frame.size());
    if (declared == ZSTD_CONTENTSIZE_UNKNOWN || declared == ZSTD_CONTENTSIZE_ERROR ||
        declared > most)
        return false;
    out.resize(static_cast<std::size_t>(declared));
    const std::size_t got =
        context ? ZSTD_decompressDCtx(context, out.data(), out.size(), frame.data(), frame.size())
                : ZSTD_decompress(out.data(), out.size(), frame.data(), frame.size());
    return !ZSTD_isError(got) && got == out.size();
}

}  // namespace

std::optional<std::vector<std::uint8_t>> zstd_decompress(std::span<const std::uint8_t> frame,
                                                         std::uint64_t most) {
    std::vector<std::uint8_t> out;
    if (!decompress_frame(frame, most, out, nullptr)) return std::nullopt;
    return out;
}

EncodedChunk encode_chunk(std::span<const std::uint8_t> raw, int level) {
    std::vector<std::uint8_t> packed = zstd_compress(raw, level);
    if (packed.size() < raw.size()) return {ChunkEncoding::Zstd, std::move(packed)};
    return {ChunkEncoding::Stored, std::vector<std::uint8_t>(raw.begin(), raw.end())};
}

PieceDecoder::PieceDecoder() : context_(ZSTD_createDCtx()) {}

PieceDecoder::~PieceDecoder() {
    ZSTD_freeDCtx(context_);
}

std::optional<std::span<const std::uint8_t>> PieceDecoder::decode(
    std::span<const std::uint8_t> stored, ChunkEncoding encoding, std::uint32_t raw_size) {
    switch (encoding) {
        case ChunkEncoding::Stored:
            if (stored.size() != raw_size) return std::nullopt;
            return stored;
        case ChunkEncoding::Zstd:
            // Without a context (no memory for one), the frame is decoded with one of its own.
            if (!decompress_frame(stored, raw_size, raw_, context_) || raw_.size() != raw_size)
                return std::nullopt;
            return std::span<const std::uint8_t>(raw_);
    }
    return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> decode_chunk(std::span<const std::uint8_t> stored,
                                                      ChunkEncoding encoding,
                                                      std::uint32_t raw_size) {
    PieceDecoder decoder;
    std::optional<std::span<const std::uint8_t>> raw = decoder.decode(stored, encoding, raw_size);
    if (!raw) return std::nullopt;
    return std::vector<std::uint8_t>(raw->begin(), raw->end());
}

}  // namespace zumbra
