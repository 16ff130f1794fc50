// Patch notes without a network: the sizes pictures are stored at and how they are resampled,
// the footer's "released when" text, the site addresses, and how loads and pictures land in the
// launcher's state (stale loads, field defaults, one texture per picture address).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/image/resize.h"
#include "core/news_cache/news_cache.h"
#include "core/text/utf8.h"
#include "main/app/launcher_app.h"
#include "main/news/news.h"
#include "main/startup/command_line.h"
#include "support/temp_dir.h"
#include "support/test_app.h"

namespace zumbra {
namespace {

using nlohmann::json;

Image solid(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 4> rgba) {
    Image image{w, h, {}};
    // The size_t keeps the product from wrapping at 32 bits.
    for (std::size_t i = 0; i < std::size_t{w} * h; ++i)
        image.rgba.insert(image.rgba.end(), rgba.begin(), rgba.end());
    return image;
}

TEST(NewsPictures, FitTheCardBoxKeepingTheAspect) {
    struct Case {
        PixelSize in, out;
    };
    // The box is 668 by 208, and the smaller of the two scales wins: 4000x2000 would fit the width
    // at 0.167 but needs 0.104 for the height, so it becomes 416x208. Small pictures grow, as
    // 100x100 does. 2000x100 gives a height of 33.4, rounded to 33. A side that would round to 0
    // is held at 1, as for 10000x1, whose height would be 0.07.
    const Case cases[] = {
        {{1336, 416}, {668, 208}},  {{100, 100}, {208, 208}}, {{2000, 100}, {668, 33}},
        {{4000, 2000}, {416, 208}}, {{668, 208}, {668, 208}}, {{10000, 1}, {668, 1}},
        {{1, 10000}, {1, 208}},
    };
    for (const Case& c : cases) {
        PixelSize got = fit_within(c.in, kNewsPictureBox);
        EXPECT_EQ(got.width, c.out.width) << c.in.width << "x" << c.in.height;
        EXPECT_EQ(got.height, c.out.height) << c.in.width << "x" << c.in.height;
    }
}

TEST(NewsPictures, ShrinkingAveragesTheCoveredArea) {
    // One row: black, white, white, black, grey, grey -> three pixels from two each, then four
    // pixels from one and a half each (the half pixels weigh half).
    Image row{6, 1, {}};
    for (std::uint8_t v : {0, 255, 255, 0, 128, 128})
        row.rgba.insert(row.rgba.end(), {v, v, v, 255});
    // Black and white average 127.5, which rounds up to 128, so the first two pixels match the
    // grey pair.
    Image halves = resize_area(row, {3, 1});
    ASSERT_EQ(halves.rgba.size(), 12u);
    EXPECT_EQ(halves.rgba[0], 128);
    EXPECT_EQ(halves.rgba[4], 128);
    EXPECT_EQ(halves.rgba[8], 128);
    Image thirds = resize_area(row, {4, 1});  // 1.5 source pixels per target pixel
    ASSERT_EQ(thirds.rgba.size(), 16u);
    EXPECT_EQ(thirds.rgba[0], 85);  // (0 + 0.5*255) / 1.5
    EXPECT_EQ(thirds.rgba[4], 255);
    EXPECT_EQ(thirds.rgba[8], 43);  // (0 + 0.5*128) / 1.5
    EXPECT_EQ(thirds.rgba[12], 128);

    // A checkerboard shrunk to one pixel is its mean; transparent pixels lend no colour.
    Image checker{2, 2, {255, 0, 0, 255, 0, 0, 255, 0, 0, 0, 255, 0, 255, 0, 0, 255}};
    // Alpha is the plain mean, (255 + 0 + 0 + 255) / 4 = 127.5, rounded to 128. Colour is weighted
    // by alpha, so the blue of the transparent pixels doesn't count; an unweighted mean would give
    // a purple 128, 0, 128.
    Image one = resize_area(checker, {1, 1});
    EXPECT_EQ(one.rgba, (std::vector<std::uint8_t>{255, 0, 0, 128}));
}

TEST(NewsPictures, EnlargingBlendsNeighboursByPosition) {
    Image row{2, 1, {0, 0, 0, 255, 200, 200, 200, 255}};
    // Pixel centres are lined up: target x lies at (x + 0.5) * 2 / 4 - 0.5 in the source, which
    // gives -0.25, 0.25, 0.75 and 1.25. Positions outside the centres take the edge pixel, so the
    // values are 0, a quarter of 200, three quarters of 200, and 200.
    Image wide = resize_area(row, {4, 1});
    ASSERT_EQ(wide.rgba.size(), 16u);
    std::vector<int> reds;
    for (int x = 0; x < 4; ++x) reds.push_back(wide.rgba[x * 4]);
    EXPECT_EQ(reds, (std::vector<int>{0, 50, 150, 200}));
    // One colour must stay that colour at an uneven scale, which fails if the blend weights don't
    // add up to one.
    EXPECT_EQ(resize_area(solid(3, 2, {9, 8, 7, 255}), {7, 5}).rgba,
              solid(7, 5, {9, 8, 7, 255}).rgba);
}

// A photo-like picture: smooth gradients with a fine pattern on top.
std::vector<std::uint8_t> jpeg_bytes(std::uint32_t w, std::uint32_t h) {
    Image image{w, h, {}};
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            // Blocks 3 wide and 5 high alternate between 0 and 40. The gradients stay below 200,
            // so the sum is at most 239 and fits a byte.
            auto fine = static_cast<std::uint8_t>(((x / 3 + y / 5) % 2) * 40);
            image.rgba.insert(image.rgba.end(),
                              {static_cast<std::uint8_t>(x * 200 / w + fine),
                               static_cast<std::uint8_t>(y * 200 / h), fine, 255});
        }
    testing::TempDir dir;
    EXPECT_TRUE(save_image(image, dir.path / "photo.jpg"));
    std::ifstream in(dir.path / "photo.jpg", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(NewsPictures, LargeJpegsDecodeReducedButNeverBelowTheSizeAsked) {
    const std::vector<std::uint8_t> jpeg = jpeg_bytes(1600, 800);
    const std::vector<std::uint8_t> png = encode_png(solid(1600, 800, {1, 2, 3, 255}));
    // Both sides must reach the size asked, and reduction goes in steps of a half, a quarter or an
    // eighth. 1600 by 800 divides evenly by eight, so an eighth is exactly 200 by 100 and a
    // request one pixel wider needs the next step.
    struct Case {
        const std::vector<std::uint8_t>* bytes;
        PixelSize at_least;
        PixelSize decoded;
    } cases[] = {
        {&jpeg, {200, 100}, {200, 100}},     // an eighth
        {&jpeg, {201, 100}, {400, 200}},     // a quarter: an eighth would be too narrow
        {&jpeg, {500, 100}, {800, 400}},     // a half
        {&jpeg, {900, 10}, {1600, 800}},     // in full
        {&jpeg, {4000, 2000}, {1600, 800}},  // never larger than it is
        {&png, {200, 100}, {1600, 800}},     // other formats always in full
    };
    for (const Case& c : cases) {
        std::optional<Image> got = decode_image(*c.bytes, c.at_least);
        ASSERT_TRUE(got);
        EXPECT_EQ(got->width, c.decoded.width) << c.at_least.width << "x" << c.at_least.height;
        EXPECT_EQ(got->height, c.decoded.height) << c.at_least.width << "x" << c.at_least.height;
        EXPECT_EQ(got->rgba.size(), std::size_t{got->width} * got->height * 4);
    }

    // Damaged data gets the full decoder's answer, whatever the scaling decoder made of it.
    std::vector<std::uint8_t> cut(jpeg.begin(), jpeg.begin() + jpeg.size() / 2);
    // The test doesn't fix whether half a JPEG decodes, just that asking for a smaller size
    // doesn't change that answer.
    EXPECT_EQ(decode_image(cut, {200, 100}).has_value(), decode_image(cut).has_value());
    EXPECT_FALSE(decode_image(std::vector<std::uint8_t>{0xFF, 0xD8, 0xFF, 0xE0}, {1, 1}));
}

TEST(NewsPictures, AFittedJpegLooksLikeTheFullDecodeShrunk) {
    const std::vector<std::uint8_t> jpeg = jpeg_bytes(2000, 1000);
    // The fitted size is 416 by 208. A quarter decode, 500 by 250, is the smallest step not below
    // it, so the fitted picture may come by another way than the full one and is compared within
    // limits, not byte for byte.
    std::optional<Image> fitted = decode_fitted(jpeg, kNewsPictureBox);
    std::optional<Image> full = decode_image(jpeg);
    ASSERT_TRUE(fitted && full);
    Image expected = resize_area(*full, fit_within({2000, 1000}, kNewsPictureBox));
    // The sizes must agree before the loop, which uses one index for both buffers.
    ASSERT_EQ(fitted->width, expected.width);
    ASSERT_EQ(fitted->height, expected.height);
    double total = 0;
    int worst = 0;
    for (std::size_t i = 0; i < expected.rgba.size(); ++i) {
        int d = std::abs(int{fitted->rgba[i]} - int{expected.rgba[i]});
        total += d;
        worst = std::max(worst, d);
    }
    // The mean notices a shift across the whole picture; the largest difference notices a single
    // bad spot that the mean would hide.
    EXPECT_LT(total / static_cast<double>(expected.rgba.size()), 2.0) << "mean difference";
    EXPECT_LT(worst, 32) << "largest difference";
}

TEST(NewsPictures, PremultiplyScalesColourByAlpha) {
    Image image{2, 1, {200, 100, 50, 128, 10, 20, 30, 255}};
    // 200 * 128 / 255 = 100.4 becomes 100, 100 becomes 50 and 50 becomes 25. Alpha itself stays,
    // and at 255 the colour doesn't change.
    EXPECT_EQ(premultiply_alpha(image).rgba,
              (std::vector<std::uint8_t>{100, 50, 25, 128, 10, 20, 30, 255}));
}

TEST(NewsPictures, CacheFileIsNamedByTheAddressDigest) {
    testing::ScopedAppData appdata;
    std::filesystem::path file = news_cache_file("http://127.0.0.1:1/news/img/kestro-1.png");
    EXPECT_EQ(file.parent_path(), appdata.data() / "ZumbraKestro" / "cache" / "news");
    std::string name = file.filename().string();
    ASSERT_EQ(name.size(), 28u);
    EXPECT_TRUE(name.ends_with(".png"));
    // The name is 24 lower-case hex digits, the first 12 bytes of the digest, and ".png", so the
    // first character that is no hex digit must be the dot at position 24.
    EXPECT_EQ(name.find_first_not_of("0123456789abcdef"), 24u);
    // SHA-256("abc") begins ba7816bf8f01cfea414140de.
    EXPECT_EQ(news_cache_file("abc").filename(), "ba7816bf8f01cfea414140de.png");
}

TEST(NewsPictures, PruneKeepsTheNewestWrittenEntries) {
    testing::TempDir dir;
    auto base = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
    // Two share the oldest time: the tie goes by path.
    const std::pair<const char*, int> files[] = {{"b", 0}, {"a", 0}, {"c", 5}, {"d", 3}, {"e", 9}};
    for (auto [name, minutes] : files) {
        testing::write_file(dir.path / name, "x");
        std::filesystem::last_write_time(dir.path / name, base + std::chrono::minutes(minutes));
    }
    auto left = [&] {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path))
            names.insert(entry.path().filename().string());
        return names;
    };
    // A count equal to the limit removes nothing. At 4, "a" goes: it shares the oldest time with
    // "b" and comes first by path, though "b" was created first. At 2, "b" and "d" follow, at 0
    // and 3 minutes.
    prune_folder(dir.path, 5);
    EXPECT_EQ(left().size(), 5u);
    prune_folder(dir.path, 4);
    EXPECT_EQ(left(), (std::set<std::string>{"b", "c", "d", "e"}));
    prune_folder(dir.path, 2);
    EXPECT_EQ(left(), (std::set<std::string>{"c", "e"}));
    // A folder that doesn't exist must be no error.
    prune_folder(dir.path / "missing", 0);
}

TEST(NewsPictures, ACachedPictureIsUsedAsStoredAndPremultiplied) {
    testing::ScopedAppData appdata;
    // Nothing listens on port 1: only the cache can answer.
    const std::string key = "http://127.0.0.1:1/news/img/cached.png";
    // Fitting would enlarge 100x100 to 208x208, so getting 100 by 100 back shows that a cached
    // picture isn't resized again. The file holds plain colour, and load_news_picture multiplies
    // it by alpha after reading.
    Image stored = solid(100, 100, {200, 100, 50, 128});
    std::filesystem::create_directories(news_cache_dir());
    ASSERT_TRUE(save_image(stored, news_cache_file(key)));
    auto written = std::filesystem::last_write_time(news_cache_file(key));
    std::optional<Image> got = load_news_picture(key);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->width, 100u);
    EXPECT_EQ(got->height, 100u);
    EXPECT_EQ(got->rgba, premultiply_alpha(stored).rgba);
    // A hit must not write the file again. prune_folder goes by the time of writing, so a rewrite
    // would also change which pictures are kept.
    EXPECT_EQ(std::filesystem::last_write_time(news_cache_file(key)), written);

    // Only PNG counts as a cached picture.
    ASSERT_TRUE(save_image(stored, news_cache_dir() / "other.bmp"));
    // The BMP gets the cache name, which ends in .png, so the content has to decide and not the
    // name. That leaves the address to try, where nobody answers.
    std::filesystem::rename(news_cache_dir() / "other.bmp", news_cache_file(key));
    EXPECT_FALSE(load_news_picture(key));
}

TEST(ReleaseText, DatesRelativeToTheUtcPlusOneDay) {
    // 2025-03-07 12:00 UTC, and the edges of that day on the UTC+1 calendar.
    constexpr long long kNoon = 1741348800;
    constexpr long long kDayStarts = 1741302000;  // 2025-03-06 23:00 UTC
    struct Case {
        std::string game, version, entry_v, date;
        long long now;
        std::string expected;
    };
    // Days are counted on a calendar one hour ahead of UTC, so a date turns to "today" at 23:00
    // UTC the evening before. One to six days back read as yesterday or a number of days; at seven
    // days, and for dates ahead, the date itself is shown. A month that can't be read becomes
    // January, and 13 becomes December. Text without exactly three parts, or with the year 1999,
    // is shown as it came. An entry without the "Open Beta" label doesn't match, and then the
    // label stands alone.
    const Case cases[] = {
        {"kestro", "1.4.2", "Open Beta 1.4.2", "2025-03-07", kNoon, "Open Beta 1.4.2 (today)"},
        {"kestro", "1.4.2", "Open Beta 1.4.2", "2025-03-06", kNoon, "Open Beta 1.4.2 (yesterday)"},
        {"kestro", "1.4.2", "Open Beta 1.4.2", "2025-03-01", kNoon, "Open Beta 1.4.2 (6 days ago)"},
        {"kestro", "1.4.2", "Open Beta 1.4.2", "2025-02-28", kNoon,
         "Open Beta 1.4.2 (28 Feb 2025)"},
        {"kestro", "1.4.2", "Open Beta 1.4.2", "2025-03-09", kNoon, "Open Beta 1.4.2 (9 Mar 2025)"},
        {"kestro", "1.4.2", "Open Beta 1.4.2", "2025-3-7", kDayStarts, "Open Beta 1.4.2 (today)"},
        {"kestro", "1.4.2", "Open Beta 1.4.2", "2025-03-07", kDayStarts - 1,
         "Open Beta 1.4.2 (7 Mar 2025)"},  // still the 6th: the 7th lies ahead
        {"kestro", "1.4.2", "Open Beta 1.4.2", "2025-03-07", kDayStarts + 86399,
         "Open Beta 1.4.2 (today)"},
        {"kestro", "1.4.2", "Open Beta 1.4.2", "2025-03-07", kDayStarts + 86400,
         "Open Beta 1.4.2 (yesterday)"},
        {"kestro", "1.4.2", "Open Beta 1.4.2", "1999-12-31", kNoon, "Open Beta 1.4.2 (1999-12-31)"},
        {"kestro", "1.4.2", "Open Beta 1.4.2", "2025-03", kNoon, "Open Beta 1.4.2 (2025-03)"},
        {"kestro", "1.4.2", "Open Beta 1.4.2", "07.03.2025", kNoon, "Open Beta 1.4.2 (07.03.2025)"},
        {"kestro", "1.4.2", "Open Beta 1.4.2", "2025-03-07-1", kNoon,
         "Open Beta 1.4.2 (2025-03-07-1)"},
        {"kestro", "1.4.2", "Open Beta 1.4.2", "2025-xx-07", kNoon, "Open Beta 1.4.2 (7 Jan 2025)"},
        {"kestro", "1.4.2", "Open Beta 1.4.2", "2025-13-07", kNoon, "Open Beta 1.4.2 (7 Dec 2025)"},
        {"kestro", "1.4.2", "Open Beta 1.4.2", "2000-01-01", -5, "Open Beta 1.4.2 (1 Jan 2000)"},
        {"kestro", "1.4.2", "1.4.2", "2025-03-07", kNoon, "Open Beta 1.4.2"},
        {"kestro", "1.4.2", "Open Beta 1.4.2", "", kNoon, "Open Beta 1.4.2"},
        {"kestro", "12.0", "Prototype 12.0", "2025-03-05", kNoon, "Prototype 12.0 (2 days ago)"},
    };
    for (const Case& c : cases) {
        // The first entry has today's date but another version, so it must be passed over.
        std::vector<NewsItem> news = {{"other", "2025-03-07", "Open Beta 9.9", "/updates/", {}},
                                      {"t", c.date, c.entry_v, "/updates/", {}}};
        EXPECT_EQ(release_text_at(news, c.game, c.version, c.now), c.expected)
            << c.entry_v << " / " << c.date << " @ " << c.now;
    }
}

TEST(ReleaseText, FirstMatchingEntryWithADateWins) {
    std::vector<NewsItem> news = {{"a", "", "Open Beta 1.4.2", "/updates/", {}},
                                  {"b", "2025-03-06", "Open Beta 1.4.2", "/updates/", {}},
                                  {"c", "2025-03-07", "Open Beta 1.4.2", "/updates/", {}}};
    // The undated "a" is passed over and "b" wins by its place in the list, although "c" is newer;
    // taking the newest would give "today".
    EXPECT_EQ(release_text_at(news, "kestro", "1.4.2", 1741348800), "Open Beta 1.4.2 (yesterday)");
}

TEST(SiteUrl, CompletesPathsWithTheWebsiteBase) {
    EXPECT_EQ(site_url("/updates/"), website_base() + "/updates/");
    EXPECT_EQ(site_url("news/img/a.png"), website_base() + "news/img/a.png");
    EXPECT_EQ(site_url("http://127.0.0.1:9/x"), "http://127.0.0.1:9/x");
    EXPECT_EQ(site_url("https://127.0.0.1:9/x"), "https://127.0.0.1:9/x");
    EXPECT_EQ(site_url("HTTP://127.0.0.1:9/x"), website_base() + "HTTP://127.0.0.1:9/x");
}

// The order of the members matters: the app is built while the temporary data folder is in place,
// and the reference needs the app to exist. Building it already starts a news load, so each test
// begins with one loader under way.
struct NewsState : ::testing::Test {
    testing::ScopedAppData appdata;
    testing::TestApp test;
    LauncherApp& app = test.app;

    Image picture() const { return solid(4, 2, {1, 2, 3, 255}); }
};

TEST_F(NewsState, ALoadEmptiesTheListAndSpawnsOneLoader) {
    handle_news_loaded(app, NewsLoaded{app.news_generation, {}});  // the start's load is done
    // List and flag are set by hand so that the emptying can be seen. Had the first load not been
    // finished above, start_news_load would spawn nothing and the count below would fail.
    app.news = {NewsItem{}};
    app.news_loaded = true;
    std::uint32_t generation = app.news_generation;
    std::size_t spawned = test.log->spawned.size();
    start_news_load(app);
    EXPECT_EQ(app.news_generation, generation + 1);
    EXPECT_TRUE(app.news.empty());
    EXPECT_FALSE(app.news_loaded);
    EXPECT_EQ(test.log->spawned.size(), spawned + 1);
}

// Quick game switches (or a flood of "update" lines for different games) run one loader at a
// time: loads asked for while a list is under way become one load, of the last game shown.
TEST_F(NewsState, LoadsAskedForWhileAListIsUnderWayBecomeOne) {
    std::size_t spawned = test.log->spawned.size();
    std::uint32_t first = app.news_generation;  // the start's load
    for (int i = 0; i < 1000; ++i) start_news_load(app);
    EXPECT_EQ(test.log->spawned.size(), spawned);
    // The answer is out of date, since the calls above raised news_generation, but its arrival
    // still frees the loader and so starts the one waiting load. Without that step the last game's
    // list would never be fetched.
    handle_news_loaded(app, NewsLoaded{first, {json{{"title", "stale"}}}});
    EXPECT_TRUE(app.news.empty()) << "the list of an earlier load is not shown";
    EXPECT_EQ(test.log->spawned.size(), spawned + 1);
    handle_news_loaded(app, NewsLoaded{app.news_generation, {json{{"title", "last"}}}});
    ASSERT_EQ(app.news.size(), 1u);
    EXPECT_EQ(app.news[0].title, "last");
    EXPECT_EQ(test.log->spawned.size(), spawned + 1);
}

TEST_F(NewsState, ShownTextsAreCutAndCleanedOnArrival) {
    start_news_load(app);
    std::string huge(4u << 20, 'T');
    // Each control character becomes one space, so "\r\n" leaves two. The three dots count towards
    // the limit, so the date keeps kShortTextChars - 3 letters. The line end after "Open Beta
    // 1.4.2" is trimmed, not kept as a space.
    handle_news_loaded(app, NewsLoaded{app.news_generation,
                                       {json{{"title", "Patch\r\nnotes\x1B[2J" + huge},
                                             {"date", huge},
                                             {"v", "Open Beta 1.4.2\n"},
                                             {"url", "/updates/x"}}}});
    ASSERT_EQ(app.news.size(), 1u);
    EXPECT_TRUE(app.news[0].title.starts_with("Patch  notes [2JTTT")) << app.news[0].title;
    EXPECT_EQ(app.news[0].title.size(), kTitleTextChars);
    EXPECT_EQ(app.news[0].date, std::string(kShortTextChars - 3, 'T') + "...");
    EXPECT_EQ(app.news[0].v, "Open Beta 1.4.2");
    EXPECT_EQ(app.news[0].url, "/updates/x");
}

TEST_F(NewsState, EntriesBecomeItemsWithDefaults) {
    start_news_load(app);
    std::string key = site_url("/news/img/known.png");
    // A texture held from before under the complete address. The entry gives the path alone, so
    // finding id 77 shows that the address is completed before the lookup and that the item gets
    // its picture without waiting for a NewsImage.
    app.news_textures[key] = Texture{77, 668, 208};
    handle_news_loaded(app, NewsLoaded{app.news_generation,
                                       {json{{"title", "T"},
                                             {"date", "2025-03-07"},
                                             {"v", "Open Beta 1.4.2"},
                                             {"url", "http://127.0.0.1:9/p"},
                                             {"image", "/news/img/known.png"}},
                                        json{{"title", 5}, {"url", nullptr}, {"image", ""}},
                                        json::array(), json{{"image", 3}}}});
    ASSERT_TRUE(app.news_loaded);
    // The array is no object and still becomes an item, so positions match the list as sent;
    // NewsImage names its item by position.
    ASSERT_EQ(app.news.size(), 4u);
    EXPECT_EQ(app.news[0].title, "T");
    EXPECT_EQ(app.news[0].date, "2025-03-07");
    EXPECT_EQ(app.news[0].v, "Open Beta 1.4.2");
    EXPECT_EQ(app.news[0].url, "http://127.0.0.1:9/p");
    ASSERT_TRUE(app.news[0].image);
    EXPECT_EQ(app.news[0].image->id, 77u);
    for (std::size_t i = 1; i < 4; ++i) {
        EXPECT_EQ(app.news[i].title, "") << i;
        EXPECT_EQ(app.news[i].url, "/updates/") << i;
        EXPECT_FALSE(app.news[i].image) << i;
    }
}

TEST_F(NewsState, StaleLoadsAreDroppedButTheirPicturesAreKept) {
    start_news_load(app);
    std::uint32_t old_generation = app.news_generation;
    start_news_load(app);
    handle_news_loaded(app, NewsLoaded{old_generation, {json{{"title", "old"}}}});
    EXPECT_FALSE(app.news_loaded);
    EXPECT_TRUE(app.news.empty());

    handle_news_loaded(app, NewsLoaded{app.news_generation, {json{{"title", "new"}}}});
    // Item 0 exists but belongs to a newer list, so the old generation alone keeps the picture off
    // it. The texture is stored under its address and can serve a later list.
    handle_news_image(app, NewsImage{"http://127.0.0.1:9/a.png", old_generation, 0, picture()});
    EXPECT_FALSE(app.news[0].image);
    EXPECT_EQ(app.news_textures.count("http://127.0.0.1:9/a.png"), 1u);
    // Now the generation fits, but the list has one item, so position 1 is past its end. The
    // picture must reach no item and still be kept.
    handle_news_image(app,
                      NewsImage{"http://127.0.0.1:9/b.png", app.news_generation, 1, picture()});
    EXPECT_FALSE(app.news[0].image);
    EXPECT_EQ(app.news_textures.size(), 2u);
}

TEST_F(NewsState, OneTexturePerPictureAddress) {
    start_news_load(app);
    handle_news_loaded(app, NewsLoaded{app.news_generation,
                                       {json{{"image", "http://127.0.0.1:9/a.png"}},
                                        json{{"image", "http://127.0.0.1:9/a.png"}}}});
    handle_news_image(app,
                      NewsImage{"http://127.0.0.1:9/a.png", app.news_generation, 0, picture()});
    // The address is in news_textures by now, so the second picture must reuse that texture
    // instead of being uploaded again.
    handle_news_image(app,
                      NewsImage{"http://127.0.0.1:9/a.png", app.news_generation, 1, picture()});
    std::vector<std::string> news_uploads;
    for (const std::string& name : *test.uploaded)
        if (name.starts_with("news:")) news_uploads.push_back(name);
    EXPECT_EQ(news_uploads, (std::vector<std::string>{"news:http://127.0.0.1:9/a.png"}));
    ASSERT_TRUE(app.news[0].image && app.news[1].image);
    EXPECT_EQ(app.news[0].image->id, app.news[1].image->id);
    EXPECT_EQ(app.news[0].image->width, 4u);
    EXPECT_EQ(app.news[0].image->height, 2u);
}

}  // namespace
}  // namespace zumbra
