// Builds in pieces: where files are cut (the same cuts wherever the bytes agree, an insertion
// moving only the cuts near it), how pieces are stored, and the index that names them, which
// refuses everything a hostile server could try with it.
#include <gtest/gtest.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/chunks/build_index.h"
#include "core/chunks/chunk_codec.h"
#include "core/chunks/chunker.h"

namespace zumbra {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The seed fixes the whole sequence, since the standard specifies what mt19937 yields, so a limit
// that holds in one run holds in the next. Each byte is the low eight bits of one draw.
Bytes random_bytes(std::size_t size, std::uint32_t seed) {
    std::mt19937 random(seed);
    Bytes bytes(size);
    for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(random());
    return bytes;
}

// Returns where pieces end, not how long they are: lengths 3 and 5 give cuts 3 and 8. The last cut
// is therefore the data size, and empty data gives none. The loop ends only because chunk_length
// returns at least 1 for bytes that are left.
std::vector<std::size_t> cuts_of(std::span<const std::uint8_t> data,
                                 const ChunkParams& params = kDefaultChunkParams) {
    std::vector<std::size_t> cuts;
    for (std::size_t at = 0; at < data.size();) {
        at += chunk_length(data.subspan(at), params);
        cuts.push_back(at);
    }
    return cuts;
}

TEST(Chunker, PiecesKeepTheirBoundsAndAverageNearTheAim) {
    // With 24 MiB, an average between 48 and 96 KiB means more than 256 and fewer than 512 pieces.
    const Bytes data = random_bytes(24u << 20, 1);
    const std::vector<std::size_t> cuts = cuts_of(data);
    std::size_t previous = 0;
    for (std::size_t i = 0; i < cuts.size(); ++i) {
        const std::size_t length = cuts[i] - previous;
        // The last piece ends where the data does, so it alone may be shorter than min_size.
        if (i + 1 < cuts.size()) EXPECT_GE(length, kDefaultChunkParams.min_size);
        EXPECT_LE(length, kDefaultChunkParams.max_size);
        previous = cuts[i];
    }
    EXPECT_EQ(cuts.back(), data.size());
    const double average = static_cast<double>(data.size()) / static_cast<double>(cuts.size());
    EXPECT_GT(average, 48 * 1024.0);
    EXPECT_LT(average, 96 * 1024.0);

    // Bytes without any variety reach no cut point: pieces of the largest size.
    const Bytes zeros(1u << 20, 0);
    // The last cut is the end of the buffer, so this also needs max_size to divide 1 MiB evenly.
    for (std::size_t cut : cuts_of(zeros)) EXPECT_EQ(cut % kDefaultChunkParams.max_size, 0u);
    // Short files are one piece; an empty one none.
    EXPECT_EQ(chunk_length(std::span(zeros).first(100), kDefaultChunkParams), 100u);
    // The loop in cuts_of does not run for an empty span, so chunk_length is not asked about zero
    // bytes here.
    EXPECT_TRUE(cuts_of({}).empty());
}

TEST(Chunker, AnInsertionOrADeletionMovesOnlyTheCutsNearIt) {
    const Bytes original = random_bytes(16u << 20, 2);
    struct Case {
        const char* what;
        std::function<Bytes(const Bytes&)> change;
        // How far the bytes after the change move; signed, because a deletion moves them back.
        std::ptrdiff_t shift;
    };
    const std::size_t middle = original.size() / 2;
    const Case cases[] = {
        {"one byte changed",
         [&](const Bytes& b) {
             Bytes c = b;
             // XOR with a value other than zero changes the byte whatever it held.
             c[middle] ^= 0x5a;
             return c;
         },
         0},
        {"1 MiB inserted",
         [&](const Bytes& b) {
             Bytes c = b;
             // Another seed than the original's, so the inserted bytes are not a run the original
             // starts with.
             Bytes extra = random_bytes(1u << 20, 3);
             c.insert(c.begin() + static_cast<std::ptrdiff_t>(middle), extra.begin(), extra.end());
             return c;
         },
         1 << 20},
        {"4 KiB deleted",
         [&](const Bytes& b) {
             Bytes c = b;
             c.erase(c.begin() + static_cast<std::ptrdiff_t>(middle),
                     c.begin() + static_cast<std::ptrdiff_t>(middle + 4096));
             return c;
         },
         -4096},
    };
    const std::vector<std::size_t> before = cuts_of(original);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<std::size_t> after_cuts = cuts_of(c.change(original));
        std::set<std::size_t> after(after_cuts.begin(), after_cuts.end());
        std::size_t kept = 0;
        std::size_t moved = 0;
        // Only the cuts of the original are looked up. New cuts inside the inserted bytes count
        // neither as kept nor as moved.
        for (std::size_t cut : before) {
            // A negative shift becomes a huge unsigned number, and the addition wraps round to the
            // right place: with -4096, a cut at 8400000 is expected at 8395904.
            const std::size_t expected =
                cut < middle ? cut : cut + static_cast<std::size_t>(c.shift);
            (after.contains(expected) ? kept : moved) += 1;
        }
        // Every cut before the change stays, and all but the few around it after.
        EXPECT_LE(moved, 3u);
        // Each old cut is counted once, as kept or as moved, so this is the same limit seen from
        // the other side. Adding 3 on the left avoids an unsigned subtraction that could wrap
        // below zero.
        EXPECT_GE(kept + 3, before.size());
    }
}

TEST(Chunker, AStreamIsCutAsTheWholeBufferIs) {
    // Larger than the reading buffer, so pieces straddle refills.
    const Bytes data = random_bytes((5u << 20) + 12345, 4);
    std::istringstream in(std::string(data.begin(), data.end()));
    std::vector<std::size_t> cuts;
    std::uint64_t expected_offset = 0;
    ASSERT_TRUE(cut_stream(
        in, kDefaultChunkParams, [&](std::uint64_t offset, std::span<const std::uint8_t> bytes) {
            // Offsets must follow on without a gap or an overlap, because each one has to equal
            // the sum of the lengths handed over before it.
            EXPECT_EQ(offset, expected_offset);
            EXPECT_EQ(0, std::memcmp(bytes.data(), data.data() + offset, bytes.size()));
            expected_offset += bytes.size();
            // Pushed after the addition, so the list holds the ends of pieces and compares
            // directly with what cuts_of returns.
            cuts.push_back(expected_offset);
            return true;
        }));
    EXPECT_EQ(cuts, cuts_of(data));
    // The first stream has been read to its end, so stopping early needs a fresh one.
    std::istringstream again(std::string(data.begin(), data.end()));
    int calls = 0;
    // The callback returns true on its first call and false on its second. cut_stream must then
    // report false and hand over nothing more, which the count of exactly 2 shows.
    EXPECT_FALSE(
        cut_stream(again, kDefaultChunkParams,
                   [&](std::uint64_t, std::span<const std::uint8_t>) { return ++calls < 2; }));
    EXPECT_EQ(calls, 2);
}

TEST(Chunker, TheGearValuesAreSplitmixFromZeroAndParamsAreChecked) {
    // The README documents the table this way; other tools rely on it.
    EXPECT_EQ(chunk_gear()[0], 0xE220A8397B1DCDAFull);
    // These are the first two outputs of SplitMix64 started from 0. A different seed or a skipped
    // step would change them.
    EXPECT_EQ(chunk_gear()[1], 0x6E789E6AA1B965F4ull);
    struct Case {
        ChunkParams params;
        bool valid;
    };
    // The accepted rows touch the limits: a minimum of 64, a largest size equal to the average,
    // and a largest size of 4 MiB. The refused rows step over them with 63 and 4 MiB + 1, or put
    // the sizes in the wrong order. 3000 lies between its neighbours and is still refused, while
    // the averages 256 and 65536, both powers of two, pass.
    const Case cases[] = {
        {kDefaultChunkParams, true},
        {{64, 256, 256}, true},
        {{16384, 65536, 4u << 20}, true},
        {{63, 256, 1024}, false},
        {{1024, 512, 4096}, false},
        {{1024, 3000, 4096}, false},
        {{1024, 4096, 2048}, false},
        {{1024, 4096, (4u << 20) + 1}, false},
        {{0, 0, 0}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(valid_chunk_params(c.params), c.valid)
            << c.params.min_size << " " << c.params.avg_size << " " << c.params.max_size;
}

TEST(ChunkCodec, PiecesComeBackExactlyAndOnlyWhenWellFormed) {
    const Bytes text(70000, 'z');
    EncodedChunk packed = encode_chunk(text, 3);
    EXPECT_EQ(packed.encoding, ChunkEncoding::Zstd);
    EXPECT_LT(packed.bytes.size(), 1000u);
    EXPECT_EQ(decode_chunk(packed.bytes, packed.encoding, 70000), text);

    // Random bytes do not shrink under zstd, so encode_chunk keeps them as they are, even at level
    // 19, and says so in the encoding.
    const Bytes noise = random_bytes(4096, 5);
    EncodedChunk stored = encode_chunk(noise, 19);
    EXPECT_EQ(stored.encoding, ChunkEncoding::Stored);
    EXPECT_EQ(stored.bytes, noise);
    EXPECT_EQ(decode_chunk(stored.bytes, stored.encoding, 4096), noise);

    // zstd's simple decompression call accepts several frames in a row, so one frame per piece is
    // a rule that decode_chunk has to keep itself.
    Bytes two_frames = packed.bytes;
    two_frames.insert(two_frames.end(), packed.bytes.begin(), packed.bytes.end());
    Bytes trailing = packed.bytes;
    trailing.push_back(0);
    const Bytes truncated(packed.bytes.begin(), packed.bytes.end() - 1);
    // A frame that doesn't say how much it holds.
    Bytes unsized(ZSTD_compressBound(text.size()));
    ZSTD_CCtx* context = ZSTD_createCCtx();
    // Ending the frame in the first call tells zstd the full size, which it would write into the
    // header. Turning the flag off leaves it out, though the content is still the same 70000
    // bytes.
    ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, 0);
    ZSTD_outBuffer out{unsized.data(), unsized.size(), 0};
    ZSTD_inBuffer in{text.data(), text.size(), 0};
    // One call is enough because the output buffer has the size ZSTD_compressBound gives for this
    // input.
    ZSTD_compressStream2(context, &out, &in, ZSTD_e_end);
    ZSTD_freeCCtx(context);
    // Cut to what was written; otherwise the zeros left in the buffer would be trailing bytes, and
    // the row would be refused for that instead.
    unsized.resize(out.pos);
    struct Case {
        const char* what;
        Bytes stored;
        ChunkEncoding encoding;
        std::uint32_t raw_size;
    };
    const Case refused[] = {
        {"another size declared", packed.bytes, ChunkEncoding::Zstd, 69999},
        {"two frames", two_frames, ChunkEncoding::Zstd, 70000},
        {"trailing bytes", trailing, ChunkEncoding::Zstd, 70000},
        {"cut short", truncated, ChunkEncoding::Zstd, 70000},
        {"no declared size", unsized, ChunkEncoding::Zstd, 70000},
        {"stored of another size", noise, ChunkEncoding::Stored, 4095},
        {"an unknown encoding", noise, static_cast<ChunkEncoding>(7), 4096},
        {"not a frame", noise, ChunkEncoding::Zstd, 4096},
    };
    for (const Case& c : refused)
        EXPECT_FALSE(decode_chunk(c.stored, c.encoding, c.raw_size)) << c.what;
    // The limit is tried on both sides of its edge: 70000 bytes do not fit in 69999 and do fit in
    // 70000.
    EXPECT_FALSE(zstd_decompress(packed.bytes, 69999));
    EXPECT_EQ(zstd_decompress(packed.bytes, 70000), text);
}

TEST(EntryNames, OnlyNamesWrittenExactlyWhereTheySayArePlain) {
    for (const char* name : {"game.exe", "data/level1.pak", "a/b/c/d.txt", "Ünïcödé/日本.dat",
                             "name with spaces.txt", "dots.in.name"})
        EXPECT_TRUE(is_plain_entry_name(name)) << name;
    // Windows device names are refused on every system, also in a subfolder, in lower case and
    // with an extension, as in "dir/nul.txt".
    for (const char* name :
         {"", "/abs", "trailing/", "a//b", "./a", "a/./b", "../a", "a/../b", "a\\b", "C:x", "c:/x",
          "CON", "dir/nul.txt", "a/COM1", "what?", "tab\there", "star*", "a/b:c"})
        EXPECT_FALSE(is_plain_entry_name(name)) << name;
    EXPECT_FALSE(is_plain_entry_name(std::string(256, 'x')));
    // The explicit length keeps the zero byte and what follows it; a plain literal would end at
    // "nul" and test the device name instead.
    EXPECT_FALSE(is_plain_entry_name(std::string("nul\0byte", 8)));
    // The byte 0xff does not occur in valid UTF-8.
    EXPECT_FALSE(is_plain_entry_name("bad\xff"));
}

// ---- The index ----------------------------------------------------------------------------------

platform::Sha256Digest digest_with(std::uint8_t first) {
    platform::Sha256Digest d{};
    d[0] = first;
    // Setting the last byte too makes a digest that loses its end on the way through the binary
    // form compare unequal.
    d[31] = 0xee;
    return d;
}

// Two packs, three pieces, a program made of two pieces, a copy sharing one, an empty file and
// a folder.
BuildIndex sample_index() {
    BuildIndex index;
    index.packs = {{digest_with(1), 3000}, {digest_with(2), 500}};
    // The pieces fill their packs exactly: 1000 + 2000 is the 3000 of the first pack, and 500 is
    // the whole second one. Tests below rely on this, since moving a piece by one byte pushes it
    // out.
    index.chunks = {
        {digest_with(10), 0, 0, 1000, 20000, ChunkEncoding::Zstd},
        {digest_with(11), 0, 1000, 2000, 2000, ChunkEncoding::Stored},
        {digest_with(12), 1, 0, 500, 16384, ChunkEncoding::Zstd},
    };
    // A file's size is the sum of the unpacked sizes of its pieces: 20000 + 2000 = 22000, and
    // 20000 + 16384 = 36384. Changing a piece's raw_size means changing these sizes as well.
    index.entries = {
        {"bin/game", false, 0755, 22000, digest_with(20), {0, 1}},
        {"data/copy.dat", false, 0644, 36384, digest_with(21), {0, 2}},
        {"data/empty", false, 0644, 0, digest_with(22), {}},
        {"saves", true, 0755, 0, {}, {}},
    };
    return index;
}

// Offsets of the binary form's fields, for damaging them one by one.
constexpr std::size_t kHeader = 64;
constexpr std::size_t kPackRecord = 40;
constexpr std::size_t kChunkRecord = 56;
constexpr std::size_t kEntryRecord = 64;

// Lowest byte first, whatever the machine's own order: 0x01020304 is written as 04 03 02 01. It
// overwrites bytes already there, so the buffer must reach at least to at + 4.
void put_u32(Bytes& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}
void put_u64(Bytes& bytes, std::size_t at, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

TEST(BuildIndex, TheBinaryFormRoundTripsAndIsLaidOutAsDocumented) {
    const BuildIndex index = sample_index();
    const Bytes bytes = encode_index(index);
    // Two references each for the first two entries make the 4 * 4, and the names stand end to end
    // without separators: 64 + 80 + 168 + 256 + 16 + 36 = 620 bytes.
    ASSERT_EQ(bytes.size(), kHeader + 2 * kPackRecord + 3 * kChunkRecord + 4 * kEntryRecord +
                                4 * 4 + std::string("bin/gamedata/copy.datdata/emptysaves").size());
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 8), "ZMBINDEX");
    EXPECT_EQ(decode_index(bytes), index);
    const Bytes file = index_file_bytes(index);
    EXPECT_EQ(read_index_file(file), index);
    // An empty build is a valid one.
    EXPECT_EQ(decode_index(encode_index(BuildIndex{})), BuildIndex{});
}

TEST(BuildIndex, EveryHostileChangeIsRefused) {
    struct Case {
        const char* what;
        std::function<void(BuildIndex&)> change;
    };
    // Many rows go just over an edge: offset 1001 + 2000 stored bytes is 3001 in a pack of 3000,
    // reference 3 follows pieces 0 to 2, and 21999 is one short of 22000.
    const Case cases[] = {
        {"a piece beyond its pack", [](BuildIndex& i) { i.chunks[1].offset = 1001; }},
        {"a piece in no pack", [](BuildIndex& i) { i.chunks[2].pack = 2; }},
        {"an empty piece", [](BuildIndex& i) { i.chunks[1].raw_size = 0; }},
        {"a piece over the largest size",
         [](BuildIndex& i) {
             // 300000 replaces 20000 in a piece that both files share, so both sizes grow by
             // 280000. The sums still add up, and the piece's own size is what is left to refuse.
             i.chunks[0].raw_size = 300000;
             i.entries[0].size = 302000;
             i.entries[1].size = 316384;
         }},
        {"a stored piece of two sizes", [](BuildIndex& i) { i.chunks[1].raw_size = 1999; }},
        {"a frame far larger than its bytes",
         [](BuildIndex& i) {
             // The pack grows first so that 30000 stored bytes still fit in it. What remains wrong
             // is a frame of 30000 bytes for a piece of 16384.
             i.packs[1].size = 40000;
             i.chunks[2].stored_size = 30000;
         }},
        {"a file in the parent", [](BuildIndex& i) { i.entries[0].name = "../game"; }},
        {"a step back inside", [](BuildIndex& i) { i.entries[0].name = "bin/../game"; }},
        {"a drive", [](BuildIndex& i) { i.entries[0].name = "C:game"; }},
        {"a rooted name", [](BuildIndex& i) { i.entries[0].name = "/bin/game"; }},
        {"a backslash", [](BuildIndex& i) { i.entries[0].name = "bin\\game"; }},
        {"a device", [](BuildIndex& i) { i.entries[0].name = "bin/CON"; }},
        {"two names one file", [](BuildIndex& i) { i.entries[2].name = "BIN/GAME"; }},
        {"a name twice", [](BuildIndex& i) { i.entries[3].name = "data/empty"; }},
        {"a file where a folder is needed",
         [](BuildIndex& i) { i.entries[2].name = "bin/game/x"; }},
        {"a reference to no piece", [](BuildIndex& i) { i.entries[1].chunks[1] = 3; }},
        {"pieces that don't add up", [](BuildIndex& i) { i.entries[0].size = 21999; }},
        {"a folder with a size", [](BuildIndex& i) { i.entries[3].size = 1; }},
        {"a folder with pieces",
         [](BuildIndex& i) {
             // Piece 1 unpacks to 2000 bytes, so size and pieces agree, and only their being on a
             // folder is wrong.
             i.entries[3].chunks = {1};
             i.entries[3].size = 2000;
         }},
        {"a mode beyond the permission bits", [](BuildIndex& i) { i.entries[0].mode = 04755; }},
        {"unusable piece sizes", [](BuildIndex& i) { i.params.avg_size = 60000; }},
    };
    for (const Case& c : cases) {
        BuildIndex index = sample_index();
        c.change(index);
        // encode_index writes these broken values out without objecting, so the refusal has to
        // come from decode_index.
        EXPECT_FALSE(decode_index(encode_index(index))) << c.what;
    }
}

TEST(BuildIndex, DamagedBytesAreRefused) {
    const Bytes good = encode_index(sample_index());
    const std::size_t entries_at = kHeader + 2 * kPackRecord + 3 * kChunkRecord;
    const std::size_t chunks_at = kHeader + 2 * kPackRecord;
    struct Case {
        const char* what;
        std::function<void(Bytes&)> damage;
    };
    // These offsets are counted within a record. The second entry's references start at 2 and its
    // name at 8, after those of the first, so writing 0 makes them overlap. The last name starts
    // at 31 of 36 bytes, and a length of 99 runs far past the end.
    const Case cases[] = {
        {"another magic", [](Bytes& b) { b[0] = 'X'; }},
        {"a later format", [](Bytes& b) { put_u32(b, 8, 2); }},
        {"a reserved field set", [](Bytes& b) { put_u32(b, 44, 1); }},
        {"a wide reserved field set", [](Bytes& b) { put_u64(b, 56, 1); }},
        {"a total that doesn't add up", [](Bytes& b) { put_u64(b, 48, 1); }},
        {"a byte too many", [](Bytes& b) { b.push_back(0); }},
        {"a byte too few", [](Bytes& b) { b.pop_back(); }},
        {"only the header", [](Bytes& b) { b.resize(kHeader); }},
        {"more pieces than bytes", [](Bytes& b) { put_u32(b, 28, 4); }},
        {"too many entries to hold", [](Bytes& b) { put_u32(b, 32, kMostIndexEntries + 1); }},
        {"an unknown encoding", [&](Bytes& b) { b[chunks_at + 52] = 2; }},
        {"padding set", [&](Bytes& b) { b[chunks_at + 53] = 1; }},
        {"references out of order",
         [&](Bytes& b) { put_u32(b, entries_at + kEntryRecord + 40, 0); }},
        {"names out of order", [&](Bytes& b) { put_u32(b, entries_at + kEntryRecord + 48, 0); }},
        {"a name past the end",
         [&](Bytes& b) { put_u32(b, entries_at + 3 * kEntryRecord + 52, 99); }},
        {"an unknown kind", [&](Bytes& b) { put_u32(b, entries_at + 60, 2); }},
    };
    for (const Case& c : cases) {
        Bytes bytes = good;
        c.damage(bytes);
        EXPECT_FALSE(decode_index(bytes)) << c.what;
    }
    // The lengths run 0, 7, 14 and so on up to 616, and the whole 620 bytes are never among them,
    // so each prefix must be refused.
    for (std::size_t length = 0; length < good.size(); length += 7)
        EXPECT_FALSE(decode_index(std::span(good).first(length))) << length;
}

TEST(BuildIndex, TheFileIsBoundedBeforeAndAfterUnpacking) {
    const Bytes file = index_file_bytes(sample_index());
    Bytes with_trailing = file;
    with_trailing.push_back(0);
    EXPECT_FALSE(read_index_file(with_trailing));
    EXPECT_FALSE(read_index_file(encode_index(sample_index())));  // not a frame
    // A frame of one repeated byte that says it holds `declared` bytes: its header, the size in
    // eight bytes, and one block repeating a zero.
    auto frame_declaring = [](std::uint64_t declared) {
        // The block is the same whatever size is declared, so the frame tells the truth only for
        // 1. With any larger number, the claim and the content disagree.
        Bytes frame = {0x28, 0xB5, 0x2F, 0xFD, 0xE0};
        for (int i = 0; i < 8; ++i) frame.push_back(static_cast<std::uint8_t>(declared >> (8 * i)));
        frame.insert(frame.end(), {0x0B, 0x00, 0x00, 0x00});
        return frame;
    };
    // Shows that the hand-made frame unpacks when its claim is true, so the refusals below come
    // from the declared size and not from a malformed frame.
    EXPECT_EQ(zstd_decompress(frame_declaring(1), 1), Bytes{0}) << "the frame is well-formed";
    // One that claims more than an index may be is refused before anything is unpacked.
    EXPECT_FALSE(zstd_decompress(frame_declaring(kLargestIndex + 1), kLargestIndex));
    EXPECT_FALSE(read_index_file(frame_declaring(kLargestIndex + 1)));
    Bytes oversized(kLargestIndexFile + 1, 0);
    std::copy(file.begin(), file.end(), oversized.begin());
    EXPECT_FALSE(read_index_file(oversized));
}

}  // namespace
}  // namespace zumbra
