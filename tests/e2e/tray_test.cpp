// The tray end to end: the real launcher, started hidden with "--tray" on a private session bus
// under a virtual X server, registers its icon with the tray host; the host's click brings the
// window up, and the menu's Quit ends the program with status 0.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>

#include "core/platform/platform.h"
#include "main/startup/instance.h"
#include "support/build_paths.h"
#include "support/devserver.h"
#include "support/private_network.h"
#include "support/processes.h"
#include "support/temp_dir.h"
#include "support/tray_host.h"

namespace zumbra {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The menu's Event call below sends this as the item's id, so it has to change together with the
// ids of the launcher's menu.
constexpr int kQuitRow = 5;  // the menu's ids: Open 1, Play 2, Check 3, separator 4, Quit 5

// True when the display shows a window with the launcher's name in its title.
bool launcher_window_visible(const std::string& display) {
    std::string command = "env DISPLAY=" + display +
                          " xdotool search --onlyvisible --name 'Zumbra Launcher' 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return false;
    std::string out;
    char buffer[256];
    // The pipe is read to its end before pclose, so the command can't be cut off or stall on a
    // full pipe. A search may list several windows, one id to a line.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, n);
    // Both a clean exit and some output are required, so a search that finds nothing and a command
    // that can't run both count as no visible window.
    int status = ::pclose(pipe);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && !out.empty();
}

// Polls the condition about every 50 ms, so it may run many times and must bear that. The timeout
// limits only when a new round starts, not how long one call of the condition takes.
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(50ms);
    }
    // One last look after the deadline: a condition that came true during the final sleep still
    // counts, and a zero timeout still checks once.
    return condition();
}

// The members are optional so that SetUp can skip before anything has started. They are destroyed
// in reverse order: the tray host goes before the bus it talks over, and the display before the
// folder it was given.
struct TrayEndToEnd : ::testing::Test {
    std::optional<testing::ScopedAppData> appdata;
    std::optional<testing::DevServer> server;
    std::optional<testing::VirtualDisplay> display;
    std::optional<testing::PrivateBus> bus;
    std::optional<testing::TrayHost> host;

    void SetUp() override {
        auto xvfb = testing::find_program("Xvfb");
        if (!xvfb) GTEST_SKIP() << "Xvfb is not installed";
        for (const char* tool : {"xdotool", "dbus-daemon"})
            if (!testing::find_program(tool)) GTEST_SKIP() << tool << " is not installed";
        // The port is fixed rather than picked for each run, so something else holding it makes
        // the test skip instead of fail.
        if (auto taken = testing::ports_taken({kInstancePort})) GTEST_SKIP() << *taken;
        appdata.emplace();
        server.emplace();
        display.emplace(*xvfb, appdata->dir.path);
        bus.emplace();
        ASSERT_FALSE(bus->address.empty()) << "dbus-daemon did not start";
        host.emplace(bus->address);
        ASSERT_TRUE(host->ready());
    }
};

TEST_F(TrayEndToEnd, TheIconShowsTheHiddenWindowAndQuitEndsTheProgram) {
    auto env = testing::child_environment(appdata->dir.path, appdata->data(), display->display);
    // Without this the launcher would not look for a tray on the private bus, where the host waits
    // for its registration.
    env.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus->address);
    std::filesystem::path out = appdata->dir.path / "launcher.out";
    std::filesystem::path err = appdata->dir.path / "launcher.err";
    testing::Child launcher =
        testing::spawn({build_paths::launcher_exe, "--tray", "--no-self-update",
                        "--site=" + server->base_url(), "--api=" + server->base_url()},
                       env, out, err);
    // A failed ASSERT returns from the test at once; this destructor still ends the launcher then.
    // It holds a reference, so it must be declared after the child.
    struct Cleanup {
        testing::Child& child;
        ~Cleanup() { child.kill_and_reap(); }
    } cleanup{launcher};

    auto names = host->wait_for_registrations(1, 30s);
    ASSERT_EQ(names.size(), 1u) << "no icon registered; standard error: "
                                << testing::read_file(err);
    const std::string icon = names[0];
    // Looked at only once the icon is registered; any earlier, the window could be missing just
    // because the program was still starting.
    EXPECT_FALSE(launcher_window_visible(display->display)) << "--tray starts hidden";

    GVariant* reply = host->call(icon, "/StatusNotifierItem", "org.kde.StatusNotifierItem",
                                 "Activate", g_variant_new("(ii)", 0, 0));
    ASSERT_TRUE(reply);
    g_variant_unref(reply);
    EXPECT_TRUE(eventually([&] { return launcher_window_visible(display->display); }, 10s))
        << "the click on the icon did not show the window";

    // The arguments are the item's id, the event's name, a variant of data and a timestamp.
    reply = host->call(icon, "/MenuBar", "com.canonical.dbusmenu", "Event",
                       g_variant_new("(isvu)", kQuitRow, "clicked", g_variant_new_string(""), 0u));
    if (reply) g_variant_unref(reply);  // the program may be gone before it answers
    ASSERT_TRUE(eventually([&] { return launcher.reap(false); }, 10s))
        << "Quit did not end the program";
    // The status is read only after reap has reported the end. A death by signal fails here, where
    // the exit code alone would tell nothing.
    EXPECT_TRUE(WIFEXITED(*launcher.status)) << "status " << *launcher.status;
    EXPECT_EQ(WEXITSTATUS(*launcher.status), 0) << testing::read_file(err);
    EXPECT_FALSE(host->name_has_owner(icon)) << "the icon outlived the program";
}

}  // namespace
}  // namespace zumbra
