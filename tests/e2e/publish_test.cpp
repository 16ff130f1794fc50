// A release made with zumbra-publish, end to end: the demo game packed into a site folder, the
// folder served as static files by the development web service, and the real launcher (in
// screenshot mode, which waits for the install to end) installing it from there.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/locations/locations.h"
#include "main/startup/instance.h"
#include "support/build_paths.h"
#include "support/devserver.h"
#include "support/private_network.h"
#include "support/processes.h"
#include "support/temp_dir.h"

namespace zumbra {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::run_shell;
using testing::ShellRun;

// Single quotes make the shell take spaces, "$" and the like literally. The text itself must hold
// no single quote, since one would end the quoting early.
std::string quoted(const std::string& text) {
    return "'" + text + "'";
}

// Each argument is quoted on its own, so one with a space, such as "Published by hand", reaches
// the program as one word. Standard error goes to the file through "2>", which empties it first:
// after a call the file holds the words of that run alone, so read it before the next run.
ShellRun run_quietly(const std::vector<std::string>& args, const fs::path& errors) {
    std::string command;
    for (const std::string& arg : args) command += quoted(arg) + " ";
    return run_shell(command + "2>" + quoted(errors.string()));
}

struct PublishedRelease : ::testing::Test {
    // A skip here keeps the test's body from running at all. The launcher's instance port must be
    // free, or the launcher started here could meet another program on it.
    void SetUp() override {
        if (run_shell("command -v xvfb-run >/dev/null 2>&1").status != 0)
            GTEST_SKIP() << "xvfb-run is not installed";
        if (auto taken = testing::ports_taken({kInstancePort})) GTEST_SKIP() << *taken;
    }
};

// Two releases go through the same site folder and the same app data. The second half builds on
// the first: its small download is only possible because 7.7.7 is already installed and its
// unchanged files can stay.
TEST_F(PublishedRelease, TheLauncherInstallsABuildFromAPublishedSiteFolder) {
    testing::ScopedAppData appdata;
    const fs::path root = appdata.dir.path;
    const fs::path site = root / "site";
    const fs::path build = root / "build";
    fs::create_directories(site);
    testing::write_file(build / "data" / "readme.txt", "published by hand\n");
    // copy_file makes no folders, so this relies on build/ being there from the write just above.
    fs::copy_file(build_paths::demogame_exe, build / "ZumbraKestro.exe");

    // The folder is served from the start; the release appears in it while the service runs.
    testing::DevServer server({"--site-dir", site.string()});
    const fs::path errors = root / "stderr.txt";
    // The service has to be up before this call, because the release is published with the
    // service's own address as its base.
    ShellRun published = run_quietly(
        {build_paths::publish_exe, "game", "--id", "kestro", "--version", "7.7.7", "--from",
         build.string(), "--site", site.string(), "--base-url", server.base_url()},
        errors);
    ASSERT_EQ(published.status, 0) << read_file(errors);
    EXPECT_EQ(read_file(errors), "") << "no warning: the build holds the game's program";
    ShellRun news =
        run_quietly({build_paths::publish_exe, "news", "--id", "kestro", "--site", site.string(),
                     "--add", "--title", "Published by hand", "--version", "7.7.7", "--url",
                     "/updates/7.7.7", "--image", "/news/img/none.png"},
                    errors);
    ASSERT_EQ(news.status, 0) << read_file(errors);

    const std::string home = (root / "home").string();
    const fs::path shot = root / "shot.png";
    // The real launcher in screenshot mode, which waits for the install it starts to end.
    auto run_launcher = [&] {
        // Both runs share this command and its folders, so the second launcher finds what the
        // first installed. If the launcher hangs, timeout ends it after 60 seconds with a status
        // other than 0, which the status check after each run reports.
        return run_shell("env APPDATA=" + quoted(appdata.data().string()) +
                         " HOME=" + quoted(home) + " XDG_DATA_HOME=" + quoted(home + "/data") +
                         " XDG_CONFIG_HOME=" + quoted(home + "/config") +
                         " timeout 60 xvfb-run -a -s '-screen 0 1280x800x24' " +
                         quoted(build_paths::launcher_exe) + " --site=" +
                         quoted(server.base_url()) + " --api=" + quoted(server.base_url()) +
                         " --shot=" + quoted(shot.string()) + " 2>" + quoted(errors.string()));
    };
    ShellRun launcher = run_launcher();
    ASSERT_EQ(launcher.status, 0) << read_file(errors);
    EXPECT_NE(launcher.out.find("status: Open Beta 7.7.7 is installed. Have fun!"),
              std::string::npos)
        << launcher.out;

    const fs::path installed = install_dir("kestro");
    EXPECT_EQ(read_file(installed / "version.txt"), "7.7.7");
    EXPECT_EQ(read_file(installed / "ZumbraKestro.exe"), read_file(build_paths::demogame_exe));
    EXPECT_EQ(read_file(installed / "data" / "readme.txt"), "published by hand\n");
    struct stat info {};
    ASSERT_EQ(::stat((installed / "ZumbraKestro.exe").c_str(), &info), 0);
    // Comparing the contents can't show a lost execute bit, so the owner's bit is looked at
    // separately.
    EXPECT_TRUE(info.st_mode & S_IXUSR) << "the program may run";

    // The manifest, the feed and the build in pieces all came out of the folder; the archive
    // stayed where it was.
    std::vector<std::string> asked;
    for (const auto& request : server.requests()) asked.push_back(request["path"]);
    for (const char* path : {"/launcher/latest.json", "/launcher/news.json"})
        EXPECT_NE(std::find(asked.begin(), asked.end(), path), asked.end()) << path;
    auto under = [&](std::string_view folder) {
        // Counts requests by the start of their path, so repeated requests for one file each
        // count.
        return std::count_if(asked.begin(), asked.end(),
                             [&](const std::string& path) { return path.starts_with(folder); });
    };
    EXPECT_EQ(under("/builds/indexes/"), 1);
    EXPECT_GE(under("/builds/packs/"), 1);
    EXPECT_EQ(under("/builds/kestro-"), 0);

    // The next version changes one small file: only the range of its new piece travels.
    testing::write_file(build / "data" / "readme.txt", "published by hand, twice\n");
    published = run_quietly(
        {build_paths::publish_exe, "game", "--id", "kestro", "--version", "7.7.8", "--from",
         build.string(), "--site", site.string(), "--base-url", server.base_url()},
        errors);
    ASSERT_EQ(published.status, 0) << read_file(errors);
    // Clearing comes after publishing and before the launcher's second run; otherwise the pack
    // requests of the first install would be counted among the ranges below.
    server.control("requests/clear");
    launcher = run_launcher();
    ASSERT_EQ(launcher.status, 0) << read_file(errors);
    EXPECT_NE(launcher.out.find("status: Open Beta 7.7.8 is installed. Have fun!"),
              std::string::npos)
        << launcher.out;
    EXPECT_EQ(read_file(installed / "data" / "readme.txt"), "published by hand, twice\n");
    std::vector<std::string> ranges;
    for (const auto& request : server.requests()) {
        const std::string path = request["path"];
        EXPECT_FALSE(path.starts_with("/builds/kestro-")) << "the archive stays unasked";
        // A pack request without a range header is kept as an empty string, so it still counts and
        // then fails the "bytes=" check.
        if (path.starts_with("/builds/packs/"))
            ranges.push_back(request["headers"].value("range", ""));
    }
    ASSERT_EQ(ranges.size(), 1u) << "one request for the one new piece";
    const std::size_t dash = ranges[0].find('-');
    // This check guards the parsing below: "bytes=" is six characters long, and substr would throw
    // on a shorter text.
    ASSERT_TRUE(ranges[0].starts_with("bytes=") && dash != std::string::npos) << ranges[0];
    // For "bytes=4096-4195" the dash is at 10, the start is the four characters from 6 and the end
    // is what follows the dash: 4195 - 4096 = 99. Both ends of a range are included, so that is
    // 100 bytes, and the limit lets through at most 1024.
    EXPECT_LT(std::stoull(ranges[0].substr(dash + 1)) - std::stoull(ranges[0].substr(6, dash - 6)),
              1024u)
        << ranges[0];
}

}  // namespace
}  // namespace zumbra
