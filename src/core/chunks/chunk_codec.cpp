#include "core/chunks/chunk_codec.h"

#include <algorithm>
#include <memory>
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

bool zstd_decompress_into(std::span<const std::uint8_t> frame, std::uint64_t most,
                          std::vector<std::uint8_t>& out) {
    // Exactly one frame, nothing after it.
    if (ZSTD_findFrameCompressedSize(frame.data(), frame.size()) != frame.size()) return false;
    const unsigned long long declared = ZSTD_getFrameContentSize(frame.data(), frame.size());
    if (declared == ZSTD_CONTENTSIZE_UNKNOWN || declared == ZSTD_CONTENTSIZE_ERROR ||
        declared > most)
        return false;
    // A context is costly to make, and a build holds thousands of pieces.
    thread_local std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> context(ZSTD_createDCtx(),
                                                                              &ZSTD_freeDCtx);
    if (!context) return false;
    out.resize(static_cast<std::size_t>(declared));
    const std::size_t got =
        ZSTD_decompressDCtx(context.get(), out.data(), out.size(), frame.data(), frame.size());
    return !ZSTD_isError(got) && got == out.size();
}

std::optional<std::vector<std::uint8_t>> zstd_decompress(std::span<const std::uint8_t> frame,
                                                         std::uint64_t most) {
    std::vector<std::uint8_t> out;
    if (!zstd_decompress_into(frame, most, out)) return std::nullopt;
    return out;
}

EncodedChunk encode_chunk(std::span<const std::uint8_t> raw, int level) {
    std::vector<std::uint8_t> packed = zstd_compress(raw, level);
    if (packed.size() < raw.size()) return {ChunkEncoding::Zstd, std::move(packed)};
    return {ChunkEncoding::Stored, std::vector<std::uint8_t>(raw.begin(), raw.end())};
}

std::optional<std::span<const std::uint8_t>> decode_chunk_view(std::span<const std::uint8_t> stored,
                                                               ChunkEncoding encoding,
                                                               std::uint32_t raw_size,
                                                               std::vector<std::uint8_t>& scratch) {
    switch (encoding) {
        case ChunkEncoding::Stored:
            if (stored.size() != raw_size) return std::nullopt;
            return stored;
        case ChunkEncoding::Zstd:
            if (!zstd_decompress_into(stored, raw_size, scratch) || scratch.size() != raw_size)
                return std::nullopt;
            return std::span<const std::uint8_t>(scratch);
    }
    return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> decode_chunk(std::span<const std::uint8_t> stored,
                                                      ChunkEncoding encoding,
                                                      std::uint32_t raw_size) {
    std::vector<std::uint8_t> scratch;
    std::optional<std::span<const std::uint8_t>> raw =
        decode_chunk_view(stored, encoding, raw_size, scratch);
    if (!raw) return std::nullopt;
    if (raw->data() == scratch.data()) return scratch;
    return std::vector<std::uint8_t>(raw->begin(), raw->end());
}

}  // namespace zumbra
