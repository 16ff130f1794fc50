// Screenshot mode end to end: the launcher opens its window under a virtual X server, draws the
// main screen, saves a 1100 x 640 picture, prints its one line and exits with status 0.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/image/image.h"
#include "core/platform/platform.h"
#include "main/startup/instance.h"
#include "support/temp_dir.h"

namespace zumbra {
namespace {

struct ShellRun {
    int status = -1;
    std::string out;
};

ShellRun run_shell(const std::string& command) {
    ShellRun run;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return run;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        run.out.append(buffer, n);
    int raw = ::pclose(pipe);
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return run;
}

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

TEST(Screenshot, SavesTheMainScreenAndExits) {
    if (run_shell("command -v xvfb-run >/dev/null 2>&1").status != 0)
        GTEST_SKIP() << "xvfb-run is not installed";
    {
        auto probe = platform::listen_loopback(kInstancePort);
        if (!probe)
            GTEST_SKIP() << "127.0.0.1:" << kInstancePort
                         << " is taken, probably by a launcher already running on this machine; "
                            "the program would hand over to it instead of starting";
    }

    testing::ScopedAppData appdata;
    std::string home = (appdata.dir.path / "home").string();
    std::string shot = (appdata.dir.path / "shot.png").string();
    std::string errors = (appdata.dir.path / "stderr.txt").string();
    // Everything the program might write goes into the temporary folder, never the real home.
    std::string command =
        "env APPDATA=" + shell_quoted(appdata.data().string()) + " HOME=" + shell_quoted(home) +
        " XDG_DATA_HOME=" + shell_quoted(home + "/data") +
        " XDG_CONFIG_HOME=" + shell_quoted(home + "/config") +
        " timeout 30 xvfb-run -a -s '-screen 0 1280x800x24' " + shell_quoted(ZUMBRA_LAUNCHER_EXE) +
        " --site=http://127.0.0.1:9 --api=http://127.0.0.1:9 --shot=" + shell_quoted(shot) + " 2>" +
        shell_quoted(errors);
    ShellRun run = run_shell(command);
    SCOPED_TRACE("standard error: " + testing::read_file(errors));

    ASSERT_NE(run.status, 124) << "the launcher did not exit within 30 s";
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out,
              "shot saved: " + shot + " | status: Checking for updates... | button: CHECKING\n");

    std::string bytes = testing::read_file(shot);
    auto image =
        decode_image(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    ASSERT_TRUE(image) << "no readable picture at " << shot;
    EXPECT_EQ(image->width, 1100u);
    EXPECT_EQ(image->height, 640u);

    // Opaque fills come out exactly, which catches colour or alpha mistakes in the renderer.
    struct Case {
        const char* what;
        int x, y;
        Rgb expected;
    };
    const Case cases[] = {
        {"disabled main button", 815, 585, {89, 84, 77}},
        {"selected tab", 45, 152, {255, 209, 102}},
    };
    for (const Case& c : cases) {
        Rgb got = pixel(*image, c.x, c.y);
        EXPECT_NEAR(got.r, c.expected.r, 2) << c.what;
        EXPECT_NEAR(got.g, c.expected.g, 2) << c.what;
        EXPECT_NEAR(got.b, c.expected.b, 2) << c.what;
    }
}

}  // namespace
}  // namespace zumbra
