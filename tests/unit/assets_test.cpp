/*
 * Fetches embedded resources through the program's own accessors and holds them against something
 * independent: the source file on disk, a font signature, or what stb_image decodes. The tables
 * pair a label for failure messages with a callable, so plain accessors and lambdas that bind a
 * background's id run through the same loop. Source paths come from build_paths, so the source
 * files must still be in place when the tests run.
 */
#include "assets/assets.h"

#include <gtest/gtest.h>
#include <stb/stb_image.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "support/build_paths.h"

namespace {

namespace build_paths = zumbra::build_paths;
using zumbra::assets::Bytes;

// EXPECT instead of ASSERT, because ASSERT can't be used in a function that returns a value. A
// file that can't be opened gives an empty vector, which the caller has to refuse.
std::vector<std::uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << "cannot open " << path;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Embedded {
    const char* name;
    std::function<Bytes()> get;
    std::string source;
};

std::vector<Embedded> all_embedded() {
    const std::string dir = build_paths::asset_dir;
    return {
        {"sniglet", zumbra::assets::font_sniglet, build_paths::font_woff},
        {"fallback", zumbra::assets::font_fallback, build_paths::fallback_font},
        {"kestro", [] { return zumbra::assets::background("kestro"); }, dir + "/kestro.jpg"},
        {"varnik", [] { return zumbra::assets::background("varnik"); }, dir + "/varnik.jpg"},
        {"olumbra", [] { return zumbra::assets::background("olumbra"); }, dir + "/olumbra.jpg"},
        {"window icon", zumbra::assets::window_icon, dir + "/icon256.png"},
        {"tray icon", zumbra::assets::tray_icon, dir + "/tray64.png"},
    };
}

// Exact equality catches truncation, a counted terminator and two resources swapped.
TEST(Assets, EmbeddedBytesMatchTheirSourceFiles) {
    for (const Embedded& e : all_embedded()) {
        const Bytes bytes = e.get();
        const std::vector<std::uint8_t> expected = read_file(e.source);
        // An empty source would equal an empty resource and pass with nothing embedded.
        ASSERT_FALSE(expected.empty()) << e.name;
        EXPECT_EQ(bytes.size(), expected.size()) << e.name;
        // With both ends given, std::equal returns false on different lengths instead of reading
        // past the shorter range.
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), expected.begin(), expected.end()))
            << e.name;
    }
}

TEST(Assets, FontsCarryTheirFormatSignatures) {
    const Bytes woff = zumbra::assets::font_sniglet();
    ASSERT_GE(woff.size(), 4u);
    EXPECT_EQ(std::string(woff.begin(), woff.begin() + 4), "wOFF");
    const Bytes ttf = zumbra::assets::font_fallback();
    ASSERT_GE(ttf.size(), 4u);
    // Compared as bytes: a string built from a literal would end at the first zero.
    EXPECT_EQ(std::vector<std::uint8_t>(ttf.begin(), ttf.begin() + 4),
              (std::vector<std::uint8_t>{0, 1, 0, 0}));
}

struct Picture {
    const char* name;
    std::function<Bytes()> get;
    int width, height, channels;
};

TEST(Assets, PicturesDecodeAtTheirIntendedSize) {
    const std::vector<Picture> pictures = {
        {"kestro", [] { return zumbra::assets::background("kestro"); }, 1100, 620, 3},
        {"varnik", [] { return zumbra::assets::background("varnik"); }, 1100, 620, 3},
        {"olumbra", [] { return zumbra::assets::background("olumbra"); }, 1100, 620, 3},
        {"window icon", zumbra::assets::window_icon, 256, 256, 4},
        {"tray icon", zumbra::assets::tray_icon, 64, 64, 4},
    };
    for (const Picture& p : pictures) {
        const Bytes bytes = p.get();
        int w = 0, h = 0, n = 0;
        // The last argument, 0, keeps the file's own channel count, so `n` also describes the
        // layout of `pixels`.
        stbi_uc* pixels =
            stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &n, 0);
        ASSERT_NE(pixels, nullptr) << p.name << ": " << stbi_failure_reason();
        EXPECT_EQ(w, p.width) << p.name;
        EXPECT_EQ(h, p.height) << p.name;
        EXPECT_EQ(n, p.channels) << p.name;
        // The offsets below hold only for four bytes per pixel and the expected size.
        if (n == 4 && w == p.width && h == p.height) {
            // Icons are badges: see-through corners, solid middle.
            EXPECT_EQ(pixels[3], 0) << p.name << " corner";
            // Alpha is a pixel's fourth byte. For 64x64 the centre is (32 * 64 + 32) * 4 + 3 =
            // 8323.
            EXPECT_EQ(pixels[((h / 2) * w + w / 2) * 4 + 3], 255) << p.name << " centre";
        }
        stbi_image_free(pixels);
    }
}

TEST(Assets, UnknownGameHasNoBackground) {
    // Near misses in case, spacing and length: the lookup must be exact.
    for (const char* id : {"", "Kestro", "kestro ", "varnikk", "olumbr", "unknown"}) {
        EXPECT_TRUE(zumbra::assets::background(id).empty()) << '"' << id << '"';
    }
    EXPECT_NE(zumbra::assets::background("kestro").data(),
              zumbra::assets::background("varnik").data());
}

}  // namespace
