// The system's proxy settings end to end: the launcher installs the first game from the
// development web service with a real proxy (tinyproxy) on loopback, chosen by the proxy
// environment variables or by the desktop's settings (GNOME's, from a settings file of the test,
// in a session with its own bus), and goes direct when the settings leave the service's address
// out. Outside a desktop session the settings are not asked for, and no bus is started for them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/net/fetch_json.h"
#include "main/startup/instance.h"
#include "support/build_paths.h"
#include "support/devserver.h"
#include "support/private_network.h"
#include "support/processes.h"
#include "support/temp_dir.h"
#include "support/tinyproxy.h"
#include "support/tray_host.h"
#include "support/wine.h"

namespace zumbra {
namespace {

namespace fs = std::filesystem;
using testing::run_shell;
using testing::shell_quoted;

// The desktop's proxy settings as GLib's settings file holds them; ignore_hosts empty leaves the
// desktop's default list (which holds localhost and 127.0.0.0/8).
void write_desktop_settings(const fs::path& config, int port, const std::string& ignore_hosts) {
    fs::create_directories(config / "glib-2.0" / "settings");
    std::ofstream file(config / "glib-2.0" / "settings" / "keyfile");
    file << "[system/proxy]\nmode='manual'\n";
    if (!ignore_hosts.empty()) file << "ignore-hosts=" << ignore_hosts << "\n";
    file << "\n[system/proxy/http]\nhost='127.0.0.1'\nport=" << port << "\n";
}

bool any_starts_with(const std::vector<std::string>& lines, const std::string& start,
                     const std::string& holding = "") {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.starts_with(start) && line.find(holding) != std::string::npos;
    });
}

struct Proxy : ::testing::Test {
    void SetUp() override {
        if (!testing::find_program("xvfb-run")) GTEST_SKIP() << "xvfb-run is not installed";
        if (auto taken = testing::ports_taken({kInstancePort})) GTEST_SKIP() << *taken;
    }
};

TEST_F(Proxy, TheEnvironmentOrTheDesktopChoosesTheProxyAndItsExceptionsGoDirect) {
    struct Case {
        const char* name;
        bool environment;          // http_proxy names the proxy
        bool desktop_names_proxy;  // else the desktop names a port nobody listens on
        std::string ignore_hosts;  // the desktop's exceptions; empty: its default
        bool through_proxy;
        bool session = true;  // a desktop session: its bus is there
    };
    const Case cases[] = {
        // The variables win over the desktop, whose proxy would fail every request.
        {"environment", true, false, "@as []", true},
        {"desktop", false, true, "@as []", true},
        {"desktop, the address an exception", false, true, "['localhost', '127.0.0.1']", false},
        {"desktop, its default exceptions keep loopback direct", false, true, "", false},
        // No session bus: no desktop to follow, and none is started to ask.
        {"settings without a session", false, true, "@as []", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::ScopedAppData appdata;
        testing::DevServer server;
        testing::TinyProxy proxy(appdata.dir.path / "proxy");
        auto manifest = fetch_json(server.base_url() + "/launcher/latest.json");
        ASSERT_TRUE(manifest);
        std::string version = (*manifest)["game"];

        fs::path home = appdata.dir.path / "home";
        write_desktop_settings(home / "config", c.desktop_names_proxy ? proxy.port : 9,
                               c.ignore_hosts);
        std::string shot = (appdata.dir.path / "shot.png").string();
        std::string errors = (appdata.dir.path / "stderr.txt").string();
        // GLib starts a bus through "dbus-launch"; this one only leaves a mark.
        fs::path tools = appdata.dir.path / "bin";
        fs::path bus_started = appdata.dir.path / "bus-started";
        testing::write_file(
            tools / "dbus-launch",
            "#!/bin/sh\ntouch " + shell_quoted(bus_started.string()) + "\nexit 1\n");
        fs::permissions(tools / "dbus-launch", fs::perms::owner_all);
        std::optional<testing::PrivateBus> bus;
        if (c.session) {
            bus.emplace();
            ASSERT_FALSE(bus->address.empty()) << "no private session bus";
        }
        std::string command =
            "env -u http_proxy -u https_proxy -u HTTPS_PROXY -u all_proxy -u ALL_PROXY"
            " -u no_proxy -u NO_PROXY -u DBUS_SESSION_BUS_ADDRESS -u XDG_RUNTIME_DIR"
            " PATH=" +
            shell_quoted(tools.string() + ":" + std::getenv("PATH")) +
            (bus ? " DBUS_SESSION_BUS_ADDRESS=" + shell_quoted(bus->address) : std::string()) +
            " APPDATA=" + shell_quoted(appdata.data().string()) +
            " HOME=" + shell_quoted(home.string()) +
            " XDG_DATA_HOME=" + shell_quoted((home / "data").string()) +
            " XDG_CONFIG_HOME=" + shell_quoted((home / "config").string()) +
            " XDG_CURRENT_DESKTOP=GNOME" +
            // The test's settings file, in a session; outside one, the desktop's usual store.
            (c.session ? " GSETTINGS_BACKEND=keyfile" : "") +
            (c.environment ? " http_proxy=http://" + proxy.address() : std::string()) +
            " timeout 60 xvfb-run -a -s '-screen 0 1280x800x24' " +
            shell_quoted(build_paths::launcher_exe) + " --site=" + server.base_url() +
            " --api=" + server.base_url() + " --shot=" + shell_quoted(shot) + " 2>" +
            shell_quoted(errors);
        testing::ShellRun run = run_shell(command);
        ASSERT_EQ(run.status, 0) << testing::read_file(errors);
        EXPECT_EQ(run.out, "shot saved: " + shot + " | status: Open Beta " + version +
                               " is installed. Have fun! | button: PLAY\n");

        std::vector<std::string> passed = proxy.requests();
        std::string origin = "GET " + server.base_url();
        if (c.through_proxy) {
            EXPECT_TRUE(any_starts_with(passed, origin + "/launcher/latest.json"));
            EXPECT_TRUE(any_starts_with(passed, origin + "/builds/", ".zip"));
        } else {
            EXPECT_EQ(passed, std::vector<std::string>());
        }
        EXPECT_FALSE(fs::exists(bus_started)) << "the launcher started a session bus";
    }
}

}  // namespace
}  // namespace zumbra
