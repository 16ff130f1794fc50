// How a piece of a build is stored in a pack: Zstandard-compressed, or as it is when that saves
// nothing. Decoding is bounded by the size the index promises, so a hostile piece can neither
// grow past it nor fall short of it unnoticed.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

struct ZSTD_DCtx_s;  // Zstandard's decompression context

namespace zumbra {

enum class ChunkEncoding : std::uint8_t {
    Stored = 0,  // the bytes as they are
    Zstd = 1,    // one Zstandard frame that declares its size
};

struct EncodedChunk {
    ChunkEncoding encoding = ChunkEncoding::Stored;
    std::vector<std::uint8_t> bytes;
};

// The level the publishing tool packs with unless told otherwise.
inline constexpr int kDefaultChunkLevel = 12;

// The piece compressed at that level (1 to 22), or stored when compressing doesn't make it
// smaller.
EncodedChunk encode_chunk(std::span<const std::uint8_t> raw, int level = kDefaultChunkLevel);
// Exactly raw_size bytes from a stored piece, or nothing when it isn't one well-formed piece of
// that size (a second frame, trailing bytes, a frame declaring another size or none).
std::optional<std::vector<std::uint8_t>> decode_chunk(std::span<const std::uint8_t> stored,
                                                      ChunkEncoding encoding,
                                                      std::uint32_t raw_size);

// Decodes pieces one after another with one decompression context, which is costly to make, and
// without a copy of a stored piece. Owned by one thread at a time.
class PieceDecoder {
  public:
    PieceDecoder();
    ~PieceDecoder();
    PieceDecoder(const PieceDecoder&) = delete;
    PieceDecoder& operator=(const PieceDecoder&) = delete;

    // As decode_chunk: the stored bytes themselves, or the decoder's own buffer holding them
    // decompressed, valid until the next call and while `stored` is.
    std::optional<std::span<const std::uint8_t>> decode(std::span<const std::uint8_t> stored,
                                                        ChunkEncoding encoding,
                                                        std::uint32_t raw_size);

  private:
    ZSTD_DCtx_s* context_;
    std::vector<std::uint8_t> raw_;
};

// One Zstandard frame of the whole input, declaring its size.
std::vector<std::uint8_t> zstd_compress(std::span<const std::uint8_t> raw, int level);
// The bytes of one frame that declares at most `most` bytes, or nothing for anything else.
std::optional<std::vector<std::uint8_t>> zstd_decompress(std::span<const std::uint8_t> frame,
                                                         std::uint64_t most);

}  // namespace zumbra
