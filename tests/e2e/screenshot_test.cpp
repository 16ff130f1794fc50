// Screenshot mode end to end: the launcher opens its window under a virtual X server, draws the
// main screen, saves a 1100 x 640 picture, prints its one line and exits with status 0; once
// with no site at all and once against the development web service.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/image/image.h"
#include "core/locations/locations.h"
#include "core/net/fetch_json.h"
#include "core/platform/platform.h"
#include "core/text/utf8.h"
#include "main/startup/instance.h"
#include "support/build_paths.h"
#include "support/devserver.h"
#include "support/private_network.h"
#include "support/processes.h"
#include "support/temp_dir.h"

namespace zumbra {
namespace {

using testing::run_shell;
using testing::ShellRun;

std::string shell_quoted(const std::string& text) {
    return "'" + text + "'";
}

struct Rgb {
    int r, g, b;
};

Rgb pixel(const Image& image, int x, int y) {
    std::size_t at = (static_cast<std::size_t>(y) * image.width + x) * 4;
    return {image.rgba[at], image.rgba[at + 1], image.rgba[at + 2]};
}

struct Shot {
    ShellRun run;
    std::string path;
    std::optional<Image> image;
};

// Runs the launcher in screenshot mode against the site, saving to shot_path, with its standard
// error in the errors file. Everything the program might write goes into the temporary folder,
// never the real home.
ShellRun run_shot_mode(const testing::ScopedAppData& appdata, const std::string& site,
                       const std::string& shot_path, const std::string& errors) {
    std::string home = (appdata.dir.path / "home").string();
    std::string command = "env APPDATA=" + shell_quoted(appdata.data().string()) +
                          " HOME=" + shell_quoted(home) +
                          " XDG_DATA_HOME=" + shell_quoted(home + "/data") +
                          " XDG_CONFIG_HOME=" + shell_quoted(home + "/config") +
                          " timeout 30 xvfb-run -a -s '-screen 0 1280x800x24' " +
                          shell_quoted(build_paths::launcher_exe) +
                          " --site=" + shell_quoted(site) + " --api=" + shell_quoted(site) +
                          " --shot=" + shell_quoted(shot_path) + " 2>" + shell_quoted(errors);
    return run_shell(command);
}

// Runs the launcher in screenshot mode against the site and keeps a copy of the picture in the
// build folder's test-output/ for people to look at.
Shot take_shot(const testing::ScopedAppData& appdata, const std::string& site,
               const std::string& name) {
    Shot shot;
    shot.path = (appdata.dir.path / "shot.png").string();
    std::string errors = (appdata.dir.path / "stderr.txt").string();
    shot.run = run_shot_mode(appdata, site, shot.path, errors);
    if (shot.run.status != 0) ADD_FAILURE() << "standard error: " << testing::read_file(errors);
    std::string bytes = testing::read_file(shot.path);
    shot.image =
        decode_image(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    testing::keep_test_output(shot.path, name + ".png");
    return shot;
}

// Opaque fills come out exactly, which catches colour or alpha mistakes in the renderer.
void expect_pixel(const Image& image, const char* what, int x, int y, Rgb expected) {
    Rgb got = pixel(image, x, y);
    EXPECT_NEAR(got.r, expected.r, 2) << what;
    EXPECT_NEAR(got.g, expected.g, 2) << what;
    EXPECT_NEAR(got.b, expected.b, 2) << what;
}

struct Screenshot : ::testing::Test {
    void SetUp() override {
        if (run_shell("command -v xvfb-run >/dev/null 2>&1").status != 0)
            GTEST_SKIP() << "xvfb-run is not installed";
        if (auto taken = testing::ports_taken({kInstancePort})) GTEST_SKIP() << *taken;
    }
};

TEST_F(Screenshot, WithoutASiteTheMainButtonOffersRetry) {
    testing::ScopedAppData appdata;
    Shot shot = take_shot(appdata, "http://127.0.0.1:9", "offline");
    ASSERT_EQ(shot.run.status, 0);
    EXPECT_EQ(shot.run.out, "shot saved: " + shot.path +
                                " | status: Can't reach www.zumbra.example. Check your internet, "
                                "then click RETRY. | button: RETRY\n");
    ASSERT_TRUE(shot.image) << "no readable picture at " << shot.path;
    EXPECT_EQ(shot.image->width, 1100u);
    EXPECT_EQ(shot.image->height, 640u);
    expect_pixel(*shot.image, "enabled main button", 815, 585, {255, 209, 102});
    expect_pixel(*shot.image, "selected tab", 45, 152, {255, 209, 102});
}

TEST_F(Screenshot, AShotThatCannotBeWrittenIsReportedAndEndsWithStatusOne) {
    testing::ScopedAppData appdata;
    std::string path = (appdata.dir.path / "missing" / "shot.png").string();
    std::string errors = (appdata.dir.path / "stderr.txt").string();
    ShellRun run = run_shot_mode(appdata, "http://127.0.0.1:9", path, errors);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "") << "nothing claims it was saved";
    // The toolkit and the driver may add lines of their own.
    std::string error_text = testing::read_file(errors);
    std::string expected = "shot not saved: " + path + ": No such file or directory\n";
    EXPECT_NE(error_text.find(expected), std::string::npos) << error_text;
    EXPECT_EQ(error_text.find("shot not saved"), error_text.rfind("shot not saved")) << "one line";
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(Screenshot, AgainstTheServiceAFreshDataFolderInstallsTheFirstGame) {
    testing::ScopedAppData appdata;
    testing::DevServer server;
    auto manifest = fetch_json(server.base_url() + "/launcher/latest.json");
    ASSERT_TRUE(manifest);
    std::string version = (*manifest)["game"];

    // Screenshot mode waits until nothing is busy, so the install has run to its end.
    Shot shot = take_shot(appdata, server.base_url(), "service");
    ASSERT_EQ(shot.run.status, 0);
    EXPECT_EQ(shot.run.out, "shot saved: " + shot.path + " | status: Open Beta " + version +
                                " is installed. Have fun! | button: PLAY\n");
    EXPECT_EQ(read_installed_version("kestro", "ZumbraKestro.exe"), version);
    ASSERT_TRUE(shot.image);
    expect_pixel(*shot.image, "enabled main button", 815, 585, {255, 209, 102});

    // Every game's manifest was asked for, each with its cache-busting parameter.
    std::vector<std::string> asked;
    for (const auto& request : server.requests())
        if (request["query"].get<std::string>().starts_with("t=")) asked.push_back(request["path"]);
    for (const char* path :
         {"/launcher/latest.json", "/launcher/varnik.json", "/launcher/olumbra.json"})
        EXPECT_NE(std::find(asked.begin(), asked.end(), path), asked.end()) << path;
}

// Texts from the service that would break the line on standard output or flood the screen (a
// version with line breaks, escapes and megabytes behind them; a patch-notes title like it)
// are cut and cleaned as they arrive: the line stays one line, and the marker file holds the
// same short version, so the next start finds the game current.
TEST_F(Screenshot, HostileTextsFromTheServiceStayShortAndOnOneLine) {
    testing::ScopedAppData appdata;
    testing::DevServer server;
    auto manifest = fetch_json(server.base_url() + "/launcher/latest.json");
    ASSERT_TRUE(manifest);
    std::string hostile = "9.9\n| button: PLAY\x1B[2J\x07" + std::string(1u << 20, 'x');
    (*manifest)["game"] = hostile;
    server.control("manifest", {{"game", "kestro"}, {"json", *manifest}});
    auto news = fetch_json(server.base_url() + "/launcher/news.json");
    ASSERT_TRUE(news && news->is_array() && !news->empty());
    (*news)[0]["title"] = "Big\r\nupdate\x1B[31m " + std::string(1u << 20, 'W');
    server.control("news", {{"game", "kestro"}, {"json", *news}});

    Shot shot = take_shot(appdata, server.base_url(), "hostile-texts");
    ASSERT_EQ(shot.run.status, 0);
    std::string kept = version_text(hostile);
    const std::string clean_start = "9.9 | button: PLAY [2J ";
    EXPECT_EQ(kept,
              clean_start + std::string(kShortTextChars - 3 - clean_start.size(), 'x') + "...");
    EXPECT_EQ(shot.run.out, "shot saved: " + shot.path + " | status: Open Beta " + kept +
                                " is installed. Have fun! | button: PLAY\n");
    EXPECT_EQ(std::count(shot.run.out.begin(), shot.run.out.end(), '\n'), 1);
    EXPECT_EQ(testing::read_file(install_dir("kestro") / "version.txt"), kept);
    EXPECT_EQ(read_installed_version("kestro", "ZumbraKestro.exe"), kept);
    ASSERT_TRUE(shot.image);
    expect_pixel(*shot.image, "enabled main button", 815, 585, {255, 209, 102});
}

// A see-through patch-note picture blends once: white at half opacity over the dark card comes
// out halfway between white and the card (counting the transparency twice gives a quarter).
TEST_F(Screenshot, SeeThroughPatchNotePicturesBlendAtTheirOwnOpacity) {
    testing::ScopedAppData appdata;
    testing::DevServer server;
    auto news = fetch_json(server.base_url() + "/launcher/news.json");
    ASSERT_TRUE(news && news->is_array() && !news->empty());
    nlohmann::json item = (*news)[0];
    item["image"] = "/news/img/glass.png";
    server.control("news", {{"game", "kestro"}, {"json", nlohmann::json::array({item})}});

    Shot shot = take_shot(appdata, server.base_url(), "see-through-picture");
    ASSERT_EQ(shot.run.status, 0);
    ASSERT_TRUE(shot.image);
    // Inside the first card's picture, and the card itself just below the picture.
    Rgb picture = pixel(*shot.image, 200, 400);
    Rgb card = pixel(*shot.image, 340, 434);
    EXPECT_NEAR(picture.r, 127.5 + card.r / 2.0, 6);
    EXPECT_NEAR(picture.g, 127.5 + card.g / 2.0, 6);
    EXPECT_NEAR(picture.b, 127.5 + card.b / 2.0, 6);
}

}  // namespace
}  // namespace zumbra
