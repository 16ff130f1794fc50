// The patch-notes feed and its pictures against the development web service: which entries
// arrive, what a failed feed looks like, and how the picture cache on disk is filled, read
// without a network, repaired and kept to thirty files.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "core/locations/locations.h"
#include "core/news_cache/news_cache.h"
#include "main/app/launcher_app.h"
#include "main/frame/frame.h"
#include "main/news/news.h"
#include "main/startup/command_line.h"
#include "support/devserver.h"
#include "support/os_support.h"
#include "support/temp_dir.h"
#include "support/test_app.h"

namespace zumbra {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Runs the news loader against a local development service and checks the entries, the textures
// and the cache files that come of it. A load has two halves: the worker function, which the test
// app records so that the fixture can run it, and the messages it sends, which are then handled on
// the same thread. Results are therefore settled once load() returns, with no waiting. Tests of
// the cache alone skip the feed and call load_news_picture with a picture's full address.
std::size_t entries_in(const fs::path& folder) {
    std::error_code error;
    // A folder that was never made counts as empty; the iterator below would throw on it.
    if (!fs::exists(folder, error)) return 0;
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), {}));
}

std::optional<Image> decode_file(const fs::path& file) {
    std::string bytes = testing::read_file(file);
    // The pointer and length borrow from bytes, which has to stay alive until the decoding is
    // done.
    return decode_image({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

// Member order matters: appdata is built first and destroyed last, so the private folder is there
// for the whole life of the app, and the app reference can bind only after test exists.
struct NewsFeed : ::testing::Test {
    testing::ScopedAppData appdata;
    testing::DevServer server;
    testing::TestApp test;
    LauncherApp& app = test.app;

    void SetUp() override {
        // Has to come before any load, since entries may name their pictures by path alone and
        // those paths are resolved against this address.
        apply_base_overrides(CommandLine{{"zumbra-launcher", "--site=" + server.base_url()}});
        // The start's own load never runs here; its (empty) list arriving lets the next go out.
        handle_news_loaded(app, NewsLoaded{app.news_generation, {}});
    }
    // The full address is also the key of news_textures and of news_cache_file, so an entry giving
    // only the path ends up under the same key as one giving the whole address.
    std::string picture(const std::string& name) const {
        return server.base_url() + "/news/img/" + name;
    }
    void serve_feed(const json& entries) const {
        server.control("news", {{"game", "kestro"}, {"json", entries}});
    }
    // One load run to its end on this thread, its messages handled as the frame loop would.
    void load() {
        start_news_load(app);
        // Takes the newest recorded function, which relies on start_news_load having just spawned
        // one. Being a copy, it stays valid even if the list changes while it runs.
        std::function<void()> loader = test.log->spawned.back();
        loader();
        // The loader has already returned, so an empty channel means that its messages have all
        // been handled.
        while (std::optional<WorkerMessage> message = app.receiver.try_receive())
            handle_message(app, std::move(*message), *test.clock);
    }
    std::size_t picture_requests() const {
        std::size_t count = 0;
        // Each comparison adds 0 or 1. Requests that were answered with an error count too.
        for (const json& request : server.requests())
            count += request["path"].get<std::string>().starts_with("/news/img/");
        return count;
    }
};

TEST_F(NewsFeed, KeepsTheFirstThreeEntriesInOrder) {
    json entries = json::array();
    for (const char* title : {"one", "two", "three", "four", "five"})
        entries.push_back({{"title", title}, {"date", "2025-03-07"}, {"v", "Open Beta 1.4.2"}});
    // Only the first entry gets a url, so the second one shows the fallback, "/updates/".
    entries[0]["url"] = "/updates/1-4-2";
    serve_feed(entries);
    load();
    EXPECT_TRUE(app.news_loaded);
    ASSERT_EQ(app.news.size(), 3u);
    EXPECT_EQ(app.news[0].title, "one");
    EXPECT_EQ(app.news[1].title, "two");
    EXPECT_EQ(app.news[2].title, "three");
    EXPECT_EQ(app.news[0].url, "/updates/1-4-2");
    EXPECT_EQ(app.news[1].url, "/updates/");
    EXPECT_EQ(app.news[2].v, "Open Beta 1.4.2");
}

TEST_F(NewsFeed, AFeedThatFailsGivesAnEmptyLoadedList) {
    struct Case {
        const char* name;
        json control;  // for /_control/news; null = a 404 fault instead
    };
    // The nested arrays are well-formed JSON, so unlike the cut-off text they can't be turned down
    // for their syntax.
    const Case cases[] = {
        {"object", {{"game", "kestro"}, {"json", {{"title", "x"}}}}},
        {"invalid JSON", {{"game", "kestro"}, {"raw", "[{\"title\": "}}},
        {"100,000 nested arrays",
         {{"game", "kestro"}, {"raw", std::string(100000, '[') + std::string(100000, ']')}}},
        {"404", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the feed or fault of the case before, which would otherwise still be served.
        server.control("reset");
        if (c.control.is_null())
            server.fault("/launcher/news.json", {{"status", 404}});
        else
            server.control("news", c.control);
        // Puts an item in the list first, so that finding it empty afterwards proves the failed
        // load replaced it.
        app.news = {NewsItem{}};
        load();
        EXPECT_TRUE(app.news_loaded);
        EXPECT_TRUE(app.news.empty());
    }
}

TEST_F(NewsFeed, PicturesAreFittedStoredAndAttached) {
    // Mixes bare paths with a full address; both forms must be found under picture(name) below.
    serve_feed(json::array({{{"image", "/news/img/kestro-1.png"}},
                            {{"image", picture("kestro-4.png")}},
                            {{"image", "/news/img/kestro-2.jpg"}}}));
    load();
    ASSERT_EQ(app.news.size(), 3u);
    const std::pair<const char*, PixelSize> expected[] = {
        {"kestro-1.png", {668, 208}}, {"kestro-4.png", {277, 208}}, {"kestro-2.jpg", {668, 208}}};
    for (std::size_t i = 0; i < 3; ++i) {
        auto [name, size] = expected[i];
        SCOPED_TRACE(name);
        ASSERT_TRUE(app.news[i].image);
        EXPECT_EQ(app.news[i].image->width, size.width);
        EXPECT_EQ(app.news[i].image->height, size.height);
        EXPECT_EQ(app.news_textures.count(picture(name)), 1u);
        // Decoding the file from disk shows that the cache holds the picture at its fitted size,
        // the same as the one in memory.
        std::optional<Image> stored = decode_file(news_cache_file(picture(name)));
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->width, size.width);
        EXPECT_EQ(stored->height, size.height);
    }
    EXPECT_EQ(entries_in(news_cache_dir()), 3u);

    // Textures already made are neither read nor fetched again, and show at once.
    server.control("requests/clear");
    // With the files gone and the log cleared, the pictures can come only from news_textures: a
    // download would show up in the request count, and a store in the folder.
    fs::remove_all(news_cache_dir());
    load();
    ASSERT_EQ(app.news.size(), 3u);
    for (const NewsItem& item : app.news) EXPECT_TRUE(item.image);
    EXPECT_EQ(picture_requests(), 0u);
    EXPECT_EQ(entries_in(news_cache_dir()), 0u);
}

TEST_F(NewsFeed, ASecondLoadReadsTheCacheWithoutTheService) {
    const std::string key = picture("kestro-3.bmp");
    std::optional<Image> first = load_news_picture(key);
    ASSERT_TRUE(first);
    fs::file_time_type written = fs::last_write_time(news_cache_file(key));
    // From here on only the file on disk can supply the picture.
    server.stop();
    std::optional<Image> again = load_news_picture(key);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->width, 668u);
    EXPECT_EQ(again->height, 208u);
    // Equal pixels mean that storing and reading back loses nothing, and the unchanged write time
    // below that a cache hit doesn't rewrite its file.
    EXPECT_EQ(again->rgba, first->rgba);
    EXPECT_EQ(fs::last_write_time(news_cache_file(key)), written);
    // The counter-check: a picture that was never cached fails, so the service really is out of
    // reach.
    EXPECT_FALSE(load_news_picture(picture("kestro-1.png")));
}

TEST_F(NewsFeed, AGarbageCacheFileIsDownloadedAgain) {
    const std::string key = picture("kestro-1.png");
    testing::write_file(news_cache_file(key), "not a picture at all");
    std::optional<Image> got = load_news_picture(key);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->width, 668u);
    // The unreadable file costs exactly one request, and the download takes its place on disk.
    EXPECT_EQ(picture_requests(), 1u);
    std::optional<Image> stored = decode_file(news_cache_file(key));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->height, 208u);
}

TEST_F(NewsFeed, ADownloadPrunesTheCacheToThirtyFiles) {
    fs::path folder = news_cache_dir();
    // File i is dated two hours ago plus i minutes, so old-100 is the oldest and old-130, at an
    // hour and a half, is still older than the new download.
    auto old = fs::file_time_type::clock::now() - std::chrono::hours(2);
    for (int i = 0; i < 31; ++i) {
        fs::path file = folder / ("old-" + std::to_string(100 + i) + ".png");
        testing::write_file(file, "x");
        // Must follow the write, which sets the time to now.
        fs::last_write_time(file, old + std::chrono::minutes(i));
    }
    // The download makes 32 files, so two have to go to leave thirty: the oldest, old-100 and
    // old-101.
    ASSERT_TRUE(load_news_picture(picture("varnik-2.png")));
    EXPECT_EQ(entries_in(folder), 30u);
    EXPECT_FALSE(fs::exists(folder / "old-100.png"));
    EXPECT_FALSE(fs::exists(folder / "old-101.png"));
    EXPECT_TRUE(fs::exists(folder / "old-102.png"));
    EXPECT_TRUE(fs::exists(news_cache_file(picture("varnik-2.png"))));
}

TEST_F(NewsFeed, LinksPlantedInTheCacheAreNeverWrittenThrough) {
    if (!testing::links_supported()) GTEST_SKIP() << "this system makes no symbolic links";
    testing::TempDir outside;
    // A link standing in for the cache folder: nothing is stored in or pruned from its target.
    const fs::path elsewhere = outside.path / "elsewhere";
    // With 31 files, one over the limit, pruning through the link would lower the count and
    // storing alone would raise it to 32.
    for (int i = 0; i < 31; ++i)
        testing::write_file(elsewhere / "news" / ("keep-" + std::to_string(i) + ".png"), "x");
    fs::create_directories(data_dir());
    testing::make_link(elsewhere, data_dir() / "cache");
    EXPECT_TRUE(load_news_picture(picture("kestro-1.png"))) << "the picture is still shown";
    EXPECT_EQ(entries_in(elsewhere / "news"), 31u);

    // A link standing in for a cache file: replaced by the picture, its target untouched.
    testing::remove_link(data_dir() / "cache");
    const std::string key = picture("kestro-2.jpg");
    testing::write_file(outside.path / "target.txt", "precious");
    // The real folder has to exist before a link can be placed in it.
    fs::create_directories(news_cache_dir());
    testing::make_link(outside.path / "target.txt", news_cache_file(key));
    EXPECT_TRUE(load_news_picture(key));
    EXPECT_EQ(testing::read_file(outside.path / "target.txt"), "precious");
    // symlink_status looks at the entry itself, where status would follow a link and report its
    // target as a regular file.
    EXPECT_EQ(fs::symlink_status(news_cache_file(key)).type(), fs::file_type::regular);
    EXPECT_TRUE(decode_file(news_cache_file(key)));
}

TEST_F(NewsFeed, APictureOfExactly16MiBIsStillShown) {
    // The limit is inclusive: 16 * 1024 * 1024 = 16777216 bytes pass, and the next test shows one
    // byte more being refused.
    server.fault("/news/img/kestro-1.png", {{"pad_to", 16 * 1024 * 1024}});
    serve_feed(json::array({{{"image", "/news/img/kestro-1.png"}}}));
    load();
    ASSERT_EQ(app.news.size(), 1u);
    EXPECT_TRUE(app.news[0].image);
    EXPECT_TRUE(fs::exists(news_cache_file(picture("kestro-1.png"))));
}

TEST_F(NewsFeed, RefusedPicturesShowNothingAndWriteNothing) {
    struct Case {
        const char* name;
        std::string path;
        json fault;  // null = none
    };
    const Case cases[] = {
        {"GIF", "/news/img/tiny.gif", nullptr},
        {"17 MiB reply", "/news/img/kestro-1.png", {{"body_bytes", 17 * 1024 * 1024}}},
        {"a real picture one byte over 16 MiB",
         "/news/img/kestro-1.png",
         {{"pad_to", 16 * 1024 * 1024 + 1}}},
        {"404", "/news/img/kestro-2.jpg", {{"status", 404}}},
        {"no such picture", "/news/img/missing.png", nullptr},
    };
    fs::path folder = news_cache_dir();
    // The folder starts one file over the limit, so the steady count of 31 shows that a refused
    // picture sets off no pruning either.
    for (int i = 0; i < 31; ++i) testing::write_file(folder / ("old-" + std::to_string(i)), "x");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The reset comes first, as it would also wipe the fault and feed set up for this case.
        server.control("reset");
        if (!c.fault.is_null()) server.fault(c.path, c.fault);
        serve_feed(json::array({{{"title", c.name}, {"image", c.path}}}));
        load();
        // The entry itself survives; it only lacks its picture.
        ASSERT_EQ(app.news.size(), 1u);
        EXPECT_FALSE(app.news[0].image);
        EXPECT_FALSE(fs::exists(news_cache_file(server.base_url() + c.path)));
        EXPECT_EQ(entries_in(folder), 31u);
    }
}

}  // namespace
}  // namespace zumbra
