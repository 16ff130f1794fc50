// The real launcher on a screen scaled to 200 % (Xft.dpi 192, as a desktop sets it) under a
// virtual X server: the window is 1100 x 640 points, so 2200 x 1280 pixels; shrunk by two, its
// picture is the one drawn at 100 %; its text is rasterised at the screen's pixels, not enlarged;
// and a click lands on the control under it, counted in points.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>

#include "core/image/image.h"
#include "core/image/resize.h"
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
using namespace std::chrono_literals;
using testing::Child;
using testing::eventually;
using testing::read_file;

constexpr std::uint16_t kKestroPort = 47731;

struct Area {
    int x, y, width, height;
};

double channel(const Image& image, int x, int y, int c) {
    return image.rgba[(static_cast<std::size_t>(y) * image.width + x) * 4 + c];
}

// The mean difference of the two same-sized pictures, over every colour channel.
double mean_difference(const Image& a, const Image& b) {
    double sum = 0;
    for (std::size_t i = 0; i < a.rgba.size(); ++i)
        if (i % 4 != 3) sum += std::abs(static_cast<int>(a.rgba[i]) - b.rgba[i]);
    return sum / (static_cast<double>(a.width) * a.height * 3);
}

// How hard the edges inside the area are: the sum of squared steps between neighbours. A step
// spread over two pixels counts half of the same step taken in one, so text rasterised at a size
// scores about twice the same text drawn smaller and enlarged.
double edge_energy(const Image& image, Area area) {
    double sum = 0;
    for (int y = area.y; y < area.y + area.height; ++y)
        for (int x = area.x; x + 1 < area.x + area.width; ++x)
            for (int c = 0; c < 3; ++c) {
                double step = channel(image, x + 1, y, c) - channel(image, x, y, c);
                sum += step * step;
            }
    return sum;
}

// The picture at twice its size, each new pixel blended from its neighbours as a window system
// enlarges a window that can't draw at the screen's scale.
Image enlarged_twice(const Image& image) {
    return resize_area(image, PixelSize{image.width * 2, image.height * 2});
}

struct ScaledScreen : ::testing::Test {
    std::optional<testing::ScopedAppData> appdata;
    std::optional<testing::DevServer> server;
    std::optional<testing::VirtualDisplay> display;
    std::string xdotool, xprop;
    fs::path root;

    void SetUp() override {
        auto xvfb = testing::find_program("Xvfb");
        auto tool = testing::find_program("xdotool");
        auto property = testing::find_program("xprop");
        if (!xvfb || !tool || !property) GTEST_SKIP() << "Xvfb, xdotool or xprop is not installed";
        xdotool = *tool;
        xprop = *property;
        if (auto taken = testing::ports_taken({kInstancePort, kKestroPort})) GTEST_SKIP() << *taken;
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        appdata.emplace();
        root = appdata->dir.path;
        fs::path demogame = testing::devserver_binary().parent_path() / "zumbra-demogame";
        server.emplace(std::vector<std::string>{"--game-binary", demogame.string()});
        display.emplace(*xvfb, root, "2560x1600x24");
    }
    void TearDown() override {
        for (pid_t game : testing::children_named("ZumbraKestro")) {
            ::kill(game, SIGKILL);
            ::waitpid(game, nullptr, 0);
        }
        ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    }

    // The desktop's text resolution, which the window system reads as the screen's scale when a
    // program starts.
    void set_text_dpi(int dpi) {
        std::string command = "DISPLAY=" + display->display + " " + xprop +
                              " -root -format RESOURCE_MANAGER 8s -set RESOURCE_MANAGER "
                              "'Xft.dpi:\t" +
                              std::to_string(dpi) + "\n'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
    Child start(const std::string& name, std::vector<std::string> extra = {},
                std::optional<std::string> site = std::nullopt) {
        if (!site) site = server->base_url();
        std::vector<std::string> args = {build_paths::launcher_exe, "--site=" + *site,
                                         "--api=" + *site};
        args.insert(args.end(), extra.begin(), extra.end());
        return testing::spawn(args,
                              testing::child_environment(root, appdata->data(), display->display),
                              root / (name + ".out"), root / (name + ".err"));
    }
    bool ends_well(Child& launcher, const std::string& name) {
        if (!eventually([&] { return launcher.reap(false); }, 60s)) {
            launcher.kill_and_reap();
            ADD_FAILURE() << name << " hung; standard error: " << read_file(root / (name + ".err"));
            return false;
        }
        bool ok = WIFEXITED(*launcher.status) && WEXITSTATUS(*launcher.status) == 0;
        if (!ok)
            ADD_FAILURE() << name << " ended with " << *launcher.status
                          << "; standard error: " << read_file(root / (name + ".err"));
        return ok;
    }
    // A run in screenshot mode against the site (else the service); its picture, also kept in
    // the build folder's test-output/.
    std::optional<Image> shot(const std::string& name,
                              std::optional<std::string> site = std::nullopt) {
        fs::path picture = root / (name + ".png");
        Child launcher = start(name, {"--shot=" + picture.string()}, site);
        if (!ends_well(launcher, name)) return std::nullopt;
        testing::keep_test_output(picture, "scaled-" + name + ".png");
        std::string bytes = read_file(picture);
        return decode_image(
            std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    }
    bool run_xdotool(const std::string& arguments) {
        std::string command =
            "DISPLAY=" + display->display + " " + xdotool + " " + arguments + " >/dev/null 2>&1";
        return std::system(command.c_str()) == 0;
    }
};

TEST_F(ScaledScreen, AtTwoHundredPercentTheSamePictureIsDrawnWithTwiceThePixels) {
    // Nothing changes between the two: no service, and the pointer off both windows.
    const std::string offline = "http://127.0.0.1:9";
    ASSERT_TRUE(run_xdotool("mousemove 2559 1599"));
    std::optional<Image> plain = shot("100", offline);
    set_text_dpi(192);
    std::optional<Image> doubled = shot("200", offline);
    ASSERT_TRUE(plain && doubled);
    ASSERT_EQ(plain->width, 1100u);
    ASSERT_EQ(plain->height, 640u);
    ASSERT_EQ(doubled->width, 2200u);
    ASSERT_EQ(doubled->height, 1280u);

    // Shrunk by two, the layout is the same: every control, picture and word where it was. Only
    // text differs: rasterised at another size its edges fall differently, and its advances,
    // rounded at another size, let a long line end a point or two away (a mean of about 2 here;
    // text drawn at the wrong size or a layout in pixels makes it several times that).
    Image shrunk = resize_area(*doubled, PixelSize{1100, 640});
    EXPECT_LT(mean_difference(shrunk, *plain), 3.0);

    // The status line and the main button's label, over their flat fills: the text at 200 % has
    // the hard edges of text rasterised at that size, not the soft ones of enlarged text.
    for (Area text : {Area{20, 560, 560, 50}, Area{720, 560, 360, 50}}) {
        Area twice{text.x * 2, text.y * 2, text.width * 2, text.height * 2};
        double drawn = edge_energy(*doubled, twice);
        double enlarged = edge_energy(enlarged_twice(*plain), twice);
        EXPECT_GT(drawn, 1.5 * enlarged) << "text at " << text.x << "," << text.y;
    }
}

// The main button lies where it lies at 100 %, counted in points: at 200 % the click at twice the
// coordinates presses PLAY and starts the game.
TEST_F(ScaledScreen, AClickAtTwoHundredPercentLandsOnTheControlUnderIt) {
    set_text_dpi(192);
    ASSERT_TRUE(shot("installed")) << "the first start installs the game";
    ASSERT_EQ(read_installed_version("kestro", "ZumbraKestro.exe"), "1.4.2");

    Child launcher = start("play");
    bool played = false;
    for (int attempt = 0; attempt < 10 && !played; ++attempt) {
        ASSERT_TRUE(
            run_xdotool("search --sync --onlyvisible --name \"Zumbra Launcher\" "
                        "mousemove --window %1 1858 1170 sleep 0.3 click 1"));
        played = eventually([] { return testing::port_listened(kKestroPort); }, 3s);
    }
    EXPECT_TRUE(played) << "PLAY never started the game; standard error: "
                        << read_file(root / "play.err");
    launcher.kill_and_reap();
}

}  // namespace
}  // namespace zumbra
