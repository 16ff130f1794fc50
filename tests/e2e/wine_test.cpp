// The Windows edition end to end under Wine: the cross-built launcher, run in screenshot mode on
// a virtual X server against the development web service (which runs here, natively, and packs
// the Windows demo game), installs the first game exactly as the Linux edition does and draws
// the same screen, but for the platform word.
//
// Needs the Windows build folder in ZUMBRA_WINDOWS_BUILD_DIR (scripts/test's Windows stage sets
// it); skipped without it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/image/image.h"
#include "core/locations/locations.h"
#include "core/net/fetch_json.h"
#include "main/startup/instance.h"
#include "support/devserver.h"
#include "support/private_network.h"
#include "support/processes.h"
#include "support/temp_dir.h"

namespace zumbra {
namespace {

namespace fs = std::filesystem;

using testing::run_shell;
using testing::ShellRun;

std::string shell_quoted(const std::string& text) {
    return "'" + text + "'";
}

// Windows programs end their lines with "\r\n".
std::string without_carriage_returns(std::string text) {
    std::erase(text, '\r');
    return text;
}

std::optional<Image> read_picture(const fs::path& path) {
    std::string bytes = testing::read_file(path);
    return decode_image(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// A folder of its own for everything a program writes, never the real home.
std::string private_homes(const fs::path& root) {
    std::string home = (root / "home").string();
    return "HOME=" + shell_quoted(home) + " XDG_DATA_HOME=" + shell_quoted(home + "/data") +
           " XDG_CONFIG_HOME=" + shell_quoted(home + "/config") +
           " XDG_CACHE_HOME=" + shell_quoted(home + "/cache");
}

const char* const xvfb = " timeout 180 xvfb-run -a -s '-screen 0 1280x800x24' ";

struct WindowsEdition : ::testing::Test {
    fs::path windows_build;

    void SetUp() override {
        const char* dir = std::getenv("ZUMBRA_WINDOWS_BUILD_DIR");
        if (!dir || !*dir) GTEST_SKIP() << "ZUMBRA_WINDOWS_BUILD_DIR is not set";
        windows_build = dir;
        if (!testing::find_program("xvfb-run")) GTEST_SKIP() << "xvfb-run is not installed";
        ASSERT_TRUE(fs::exists("/usr/lib/wine/wine64")) << "Wine is not installed";
        if (auto taken = testing::ports_taken({kInstancePort})) GTEST_SKIP() << *taken;
    }
};

TEST_F(WindowsEdition, InstallsTheFirstGameAndDrawsTheLinuxScreenButForThePlatformWord) {
    testing::TempDir root;
    testing::DevServer server({"--game-platform", "windows", "--game-binary",
                               (windows_build / "zumbra-demogame.exe").string()});
    auto manifest = fetch_json(server.base_url() + "/launcher/latest.json");
    ASSERT_TRUE(manifest);
    std::string version = (*manifest)["game"];
    std::string site = shell_quoted(server.base_url());

    // The Linux edition's picture of the same moment.
    fs::path linux_shot = root.path / "linux.png";
    ShellRun linux_run = run_shell(
        "env APPDATA=" + shell_quoted((root.path / "linux-appdata").string()) + " " +
        private_homes(root.path / "linux") + xvfb + shell_quoted(ZUMBRA_LAUNCHER_EXE) +
        " --site=" + site + " --api=" + site + " --shot=" + shell_quoted(linux_shot.string()) +
        " 2>" + shell_quoted((root.path / "linux-stderr.txt").string()));
    ASSERT_EQ(linux_run.status, 0) << testing::read_file(root.path / "linux-stderr.txt");

    // Wine keeps APPDATA and USERPROFILE to its own prefix, so the prefix is made fresh for the
    // test: the launcher's data folder is the prefix's and nothing else is touched.
    fs::path prefix = root.path / "wine";
    fs::path windows_shot = root.path / "windows.png";
    std::string windows_shot_name = "Z:" + windows_shot.string();
    std::string wine_env = "WINEPREFIX=" + shell_quoted(prefix.string()) +
                           " WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=' " +
                           private_homes(root.path / "windows");
    ShellRun windows_run = run_shell("env " + wine_env + xvfb + "/usr/lib/wine/wine64 " +
                                     shell_quoted((windows_build / "ZumbraLauncher.exe").string()) +
                                     " --site=" + site + " --api=" + site +
                                     " --shot=" + shell_quoted(windows_shot_name) + " 2>" +
                                     shell_quoted((root.path / "windows-stderr.txt").string()));
    run_shell("env " + wine_env + " wineserver -k 2>/dev/null");
    ASSERT_EQ(windows_run.status, 0) << testing::read_file(root.path / "windows-stderr.txt");

    // The same line as on Linux, with the path as it was given.
    const std::string rest =
        " | status: Open Beta " + version + " is installed. Have fun! | button: PLAY\n";
    EXPECT_EQ(linux_run.out, "shot saved: " + linux_shot.string() + rest);
    EXPECT_EQ(without_carriage_returns(windows_run.out), "shot saved: " + windows_shot_name + rest);

    // The Windows program was unpacked into the prefix's roaming data folder, under its
    // Windows name, beside the version marker.
    fs::path roaming;
    for (const auto& user : fs::directory_iterator(prefix / "drive_c" / "users"))
        if (fs::exists(user.path() / "AppData" / "Roaming" / "ZumbraKestro"))
            roaming = user.path() / "AppData" / "Roaming";
    ASSERT_FALSE(roaming.empty()) << "no data folder in the prefix";
    {
        testing::ScopedEnv appdata("APPDATA", roaming.c_str());
        EXPECT_EQ(read_installed_version("kestro", "ZumbraKestro.exe"), version);
        EXPECT_EQ(testing::read_file(exe_path("kestro", "ZumbraKestro.exe")).substr(0, 2), "MZ");
    }

    // The pictures: same size and the same pixels, but for the two places that spell the
    // platform, the header's subtitle and the footer's version line.
    auto linux_picture = read_picture(linux_shot);
    auto windows_picture = read_picture(windows_shot);
    testing::keep_test_output(linux_shot, "wine-linux-edition.png");
    testing::keep_test_output(windows_shot, "wine-windows-edition.png");
    ASSERT_TRUE(linux_picture && windows_picture);
    ASSERT_EQ(windows_picture->width, linux_picture->width);
    ASSERT_EQ(windows_picture->height, linux_picture->height);
    auto platform_word_row = [](int y) { return (y >= 30 && y < 60) || (y >= 598 && y < 625); };
    std::size_t differing_in_words = 0, differing_elsewhere = 0;
    for (std::size_t i = 0; i < linux_picture->rgba.size(); i += 4) {
        bool same = true;
        for (std::size_t c = 0; c < 3; ++c)
            same = same && std::abs(int(linux_picture->rgba[i + c]) -
                                    int(windows_picture->rgba[i + c])) <= 8;
        if (same) continue;
        int y = static_cast<int>(i / 4 / linux_picture->width);
        ++(platform_word_row(y) ? differing_in_words : differing_elsewhere);
    }
    EXPECT_GT(differing_in_words, 0u) << "the platform word is the same";
    EXPECT_EQ(differing_elsewhere, 0u);
}

}  // namespace
}  // namespace zumbra
