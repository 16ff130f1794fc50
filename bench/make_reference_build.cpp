// zumbra-bench-build: writes the reference game build the install benchmark downloads, a
// Deflate ZIP of 40 files holding 460 MiB, the first named as the game's program: 60%
// incompressible (like packed textures and audio) and 40% text-like (like scripts and
// configuration). The same bytes every time.
//
//   zumbra-bench-build OUTPUT.zip [--mib N]
#include <sys/stat.h>
#include <zip.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int file_count = 40;
constexpr std::time_t fixed_mtime = 1700000000;

struct Random {
    std::uint64_t state;
    std::uint64_t next() {  // splitmix64
        std::uint64_t z = (state += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
};

struct PlannedFile {
    std::string name;
    std::uint64_t size;
    bool text;
};

// Three of every five files are incompressible; sizes vary from file to file but each kind's
// total is exact.
std::vector<PlannedFile> plan(std::uint64_t total) {
    std::uint64_t totals[2] = {total * 6 / 10, total - total * 6 / 10};  // noise, text
    std::vector<int> members[2];
    for (int i = 0; i < file_count; ++i) members[i % 5 >= 3 ? 1 : 0].push_back(i);
    std::vector<PlannedFile> files(file_count);
    for (int kind = 0; kind < 2; ++kind) {
        std::uint64_t weight_sum = 0;
        for (int i : members[kind]) weight_sum += 1 + (i * 7) % 5;
        std::uint64_t left = totals[kind];
        for (std::size_t k = 0; k < members[kind].size(); ++k) {
            int i = members[kind][k];
            std::uint64_t size = k + 1 == members[kind].size()
                                     ? left
                                     : totals[kind] * (1 + (i * 7) % 5) / weight_sum;
            left -= size;
            char name[64];
            std::snprintf(name, sizeof name,
                          kind ? "data/scripts/script%02d.txt" : "data/packs/pack%02d.bin", i);
            files[static_cast<std::size_t>(i)] = {name, size, kind == 1};
        }
    }
    // The first file stands in for the game's program, without which an install is refused.
    files[0].name = "ZumbraKestro.exe";
    return files;
}

void write_noise(std::ofstream& out, std::uint64_t size, Random& random) {
    std::vector<std::uint64_t> piece(1 << 17);
    while (size > 0) {
        for (std::uint64_t& word : piece) word = random.next();
        std::uint64_t n = std::min<std::uint64_t>(size, piece.size() * 8);
        out.write(reinterpret_cast<const char*>(piece.data()), static_cast<std::streamsize>(n));
        size -= n;
    }
}

// Lines of words from a small vocabulary with numbers in between: Deflate shrinks it to about a
// third, as it does real scripts.
void write_text(std::ofstream& out, std::uint64_t size, Random& random) {
    static constexpr std::array<std::string_view, 32> words = {
        "harbour", "lantern", "market", "winter",   "camera",  "player", "vehicle",  "texture",
        "shader",  "return",  "local",  "function", "end",     "if",     "then",     "else",
        "value",   "speed",   "health", "spawn",    "trigger", "quest",  "dialogue", "north",
        "south",   "light",   "shadow", "sound",    "volume",  "level",  "score",    "timer"};
    std::string piece;
    while (size > 0) {
        piece.clear();
        while (piece.size() < (1 << 20)) {
            std::uint64_t r = random.next();
            int count = 3 + static_cast<int>(r % 9);
            for (int w = 0; w < count; ++w) {
                r = random.next();
                piece += words[r % words.size()];
                piece += (r >> 8) % 4 == 0 ? " = " + std::to_string((r >> 16) % 10000) + " " : " ";
            }
            piece += '\n';
        }
        std::uint64_t n = std::min<std::uint64_t>(size, piece.size());
        out.write(piece.data(), static_cast<std::streamsize>(n));
        size -= n;
    }
}

int fail(const std::string& what) {
    std::cerr << "zumbra-bench-build: " << what << "\n";
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && !(argc == 4 && std::string(argv[2]) == "--mib"))
        return fail("usage: zumbra-bench-build OUTPUT.zip [--mib N]");
    fs::path output = argv[1];
    std::uint64_t mib = argc == 4 ? std::stoull(argv[3]) : 460;
    fs::path work = output;
    work += ".pieces";
    fs::path partial = output;
    partial += ".partial";
    std::error_code ec;
    fs::remove_all(work, ec);
    fs::remove(partial, ec);
    fs::create_directories(work);

    // The contents go to scratch files first so the whole build never sits in memory.
    Random random{0x7a756d627261ull};
    std::vector<PlannedFile> files = plan(mib << 20);
    for (std::size_t i = 0; i < files.size(); ++i) {
        std::ofstream out(work / std::to_string(i), std::ios::binary | std::ios::trunc);
        if (files[i].text)
            write_text(out, files[i].size, random);
        else
            write_noise(out, files[i].size, random);
        out.close();
        if (!out) return fail("cannot write " + (work / std::to_string(i)).string());
    }

    int error = 0;
    zip_t* archive = zip_open(partial.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive) return fail("cannot create " + partial.string());
    for (std::size_t i = 0; i < files.size(); ++i) {
        std::string piece_file = (work / std::to_string(i)).string();
        zip_source_t* source = zip_source_file(archive, piece_file.c_str(), 0, -1);
        zip_int64_t index =
            source ? zip_file_add(archive, files[i].name.c_str(), source, ZIP_FL_ENC_UTF_8) : -1;
        if (index < 0) {
            if (source) zip_source_free(source);
            return fail(zip_strerror(archive));
        }
        auto at = static_cast<zip_uint64_t>(index);
        std::uint32_t mode = i == 0 ? 0755u : 0644u;
        std::uint32_t attributes = (static_cast<std::uint32_t>(S_IFREG) | mode) << 16;
        if (zip_set_file_compression(archive, at, ZIP_CM_DEFLATE, 0) != 0 ||
            zip_file_set_external_attributes(archive, at, 0, ZIP_OPSYS_UNIX, attributes) != 0 ||
            zip_file_set_mtime(archive, at, fixed_mtime, 0) != 0)
            return fail(zip_strerror(archive));
    }
    if (zip_close(archive) != 0) return fail(zip_strerror(archive));
    fs::remove_all(work, ec);
    fs::rename(partial, output);
    return 0;
}
