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

std::optional<std::vector<std::uint8_t>> zstd_decompress(std::span<const std::uint8_t> frame,
                                                         std::uint64_t most) {
    // Exactly one frame, nothing after it.
    if (ZSTD_findFrameCompressedSize(frame.data(), frame.size()) != frame.size())
        return std::nullopt;
    const unsigned long long declared = ZSTD_getFrameContentSize(frame.data(), frame.size());
    if (declared == ZSTD_CONTENTSIZE_UNKNOWN || declared == ZSTD_CONTENTSIZE_ERROR ||
        declared > most)
        return std::nullopt;
    std::vector<std::uint8_t> out(static_cast<std::size_t>(declared));
    const std::size_t got = ZSTD_decompress(out.data(), out.size(), frame.data(), frame.size());
    if (ZSTD_isError(got) || got != out.size()) return std::nullopt;
    return out;
}

EncodedChunk encode_chunk(std::span<const std::uint8_t> raw, int level) {
    std::vector<std::uint8_t> packed = zstd_compress(raw, level);
    if (packed.size() < raw.size()) return {ChunkEncoding::Zstd, std::move(packed)};
    return {ChunkEncoding::Stored, std::vector<std::uint8_t>(raw.begin(), raw.end())};
}

std::optional<std::vector<std::uint8_t>> decode_chunk(std::span<const std::uint8_t> stored,
                                                      ChunkEncoding encoding,
                                                      std::uint32_t raw_size) {
    switch (encoding) {
        case ChunkEncoding::Stored:
            if (stored.size() != raw_size) return std::nullopt;
            return std::vector<std::uint8_t>(stored.begin(), stored.end());
        case ChunkEncoding::Zstd: {
            std::optional<std::vector<std::uint8_t>> raw = zstd_decompress(stored, raw_size);
            if (!raw || raw->size() != raw_size) return std::nullopt;
            return raw;
        }
    }
    return std::nullopt;
}

}  // namespace zumbra
