// Writes a few valid build indexes in their binary form into the folder given, as the index
// fuzzer's starting corpus: mutations of valid ones reach past the first checks.
#include <fstream>
#include <iostream>
#include <string>

#include "core/chunks/build_index.h"

using namespace zumbra;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: index_fuzz_seeds FOLDER\n";
        return 2;
    }
    BuildIndex one;
    one.packs = {{{1}, 4000}};
    one.chunks = {{{2}, 0, 0, 1000, 30000, ChunkEncoding::Zstd},
                  {{3}, 0, 1000, 3000, 3000, ChunkEncoding::Stored}};
    one.entries = {{"game", false, 0755, 33000, {4}, {0, 1}},
                   {"data/a.pak", false, 0644, 60000, {5}, {0, 0}},
                   {"data/empty", false, 0644, 0, {6}, {}},
                   {"saves", true, 0755, 0, {}, {}}};
    BuildIndex small;
    small.params = {64, 256, 1024};
    small.packs = {{{7}, 10}};
    small.chunks = {{{8}, 0, 0, 10, 10, ChunkEncoding::Stored}};
    small.entries = {{"a", false, 0644, 10, {9}, {0}}};
    BuildIndex empty;
    int n = 0;
    for (const BuildIndex* index : {&one, &small, &empty}) {
        const std::vector<std::uint8_t> bytes = encode_index(*index);
        std::ofstream(std::string(argv[1]) + "/seed" + std::to_string(n++), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }
    return 0;
}
