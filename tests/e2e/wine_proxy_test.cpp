// The Windows edition's proxy under Wine: the launcher installs the first game from the
// development web service (running here, natively) through tinyproxy on loopback when the user's
// Internet settings name it, per scheme, and goes direct once the bypass list names the service.
// The settings go into a prefix of the test's own, so no other test sees them.
//
// Needs the Windows build folder in ZUMBRA_WINDOWS_BUILD_DIR (scripts/test's Windows stage sets
// it); skipped without it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/net/fetch_json.h"
#include "main/startup/instance.h"
#include "support/devserver.h"
#include "support/private_network.h"
#include "support/processes.h"
#include "support/temp_dir.h"
#include "support/tinyproxy.h"
#include "support/wine.h"

namespace zumbra {
namespace {

namespace fs = std::filesystem;
using testing::run_shell;
using testing::shell_quoted;

const char* const kSettingsKey =
    "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

// The connection settings record the system keeps beside the plain values (WinHTTP reads this
// one): a header (version, change count, flags: direct and a manual proxy), then the proxy list,
// the bypass list and the script address, each as a length and its bytes.
std::string connection_settings_hex(const std::string& proxy, const std::string& bypass) {
    std::vector<std::uint8_t> bytes;
    auto add_word = [&](std::uint32_t value) {
        for (int shift = 0; shift < 32; shift += 8) bytes.push_back((value >> shift) & 0xff);
    };
    auto add_text = [&](const std::string& text) {
        add_word(static_cast<std::uint32_t>(text.size()));
        bytes.insert(bytes.end(), text.begin(), text.end());
    };
    add_word(0x46);
    add_word(1);
    add_word(0x1 | 0x2);
    add_text(proxy);
    add_text(bypass);
    add_text("");
    bytes.resize(bytes.size() + 32, 0);
    std::string hex;
    char digits[3];
    for (std::uint8_t byte : bytes) {
        std::snprintf(digits, sizeof digits, "%02x", byte);
        hex += digits;
    }
    return hex;
}

struct WindowsProxy : ::testing::Test {
    fs::path windows_build;

    void SetUp() override {
        auto dir = testing::windows_build_dir();
        if (!dir) GTEST_SKIP() << "ZUMBRA_WINDOWS_BUILD_DIR is not set";
        windows_build = *dir;
        if (!testing::find_program("xvfb-run")) GTEST_SKIP() << "xvfb-run is not installed";
        ASSERT_TRUE(fs::exists(testing::kWine)) << "Wine is not installed";
        if (auto taken = testing::ports_taken({kInstancePort})) GTEST_SKIP() << *taken;
    }
};

TEST_F(WindowsProxy, TheUsersInternetSettingsChooseTheProxyAndItsBypassListGoesDirect) {
    testing::TempDir root;
    testing::DevServer server({"--game-platform", "windows", "--game-binary",
                               (windows_build / "zumbra-demogame.exe").string()});
    testing::TinyProxy proxy(root.path / "proxy");
    auto manifest = fetch_json(server.base_url() + "/launcher/latest.json");
    ASSERT_TRUE(manifest);
    std::string version = (*manifest)["game"];

    fs::path prefix = root.path / "wine";
    std::string home = (root.path / "home").string();
    std::string wine_env =
        "env -u http_proxy -u https_proxy -u HTTPS_PROXY -u all_proxy"
        " -u ALL_PROXY -u no_proxy -u NO_PROXY WINEPREFIX=" +
        shell_quoted(prefix.string()) +
        " WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=' HOME=" + shell_quoted(home) +
        " XDG_CONFIG_HOME=" + shell_quoted(home + "/config") +
        " XDG_DATA_HOME=" + shell_quoted(home + "/data") +
        " XDG_CACHE_HOME=" + shell_quoted(home + "/cache") + " ";
    auto reg_add = [&](const std::string& key, const std::string& name, const std::string& type,
                       const std::string& value) {
        testing::ShellRun run =
            run_shell(wine_env + testing::kWine + " reg add " + shell_quoted(key) + " /v " + name +
                      " /t " + type + " /d " + shell_quoted(value) + " /f >/dev/null 2>&1");
        ASSERT_EQ(run.status, 0) << "reg add " << name;
    };
    // Both places the system keeps a manual proxy in: the plain values and the record.
    auto set_proxy = [&](const std::string& list, const std::string& bypass) {
        reg_add(kSettingsKey, "ProxyEnable", "REG_DWORD", "1");
        reg_add(kSettingsKey, "ProxyServer", "REG_SZ", list);
        reg_add(kSettingsKey, "ProxyOverride", "REG_SZ", bypass);
        reg_add(std::string(kSettingsKey) + "\\Connections", "DefaultConnectionSettings",
                "REG_BINARY", connection_settings_hex(list, bypass));
    };
    fs::path shot = root.path / "shot.png";
    auto install = [&] {
        // The settings' wineserver ends first: one that started without a display would serve
        // the launcher too, and the window system could not make its windows.
        run_shell(wine_env + "wineserver -w");
        std::string errors = (root.path / "stderr.txt").string();
        testing::ShellRun run = run_shell(
            wine_env + "timeout 180 xvfb-run -a -s '-screen 0 1280x800x24' " + testing::kWine +
            " " + shell_quoted((windows_build / "ZumbraLauncher.exe").string()) +
            " --site=" + server.base_url() + " --api=" + server.base_url() +
            " --shot=" + shell_quoted(testing::windows_name(shot)) + " 2>" + shell_quoted(errors));
        EXPECT_EQ(run.status, 0) << testing::read_file(errors);
        EXPECT_EQ(testing::without_carriage_returns(run.out),
                  "shot saved: " + testing::windows_name(shot) + " | status: Open Beta " + version +
                      " is installed. Have fun! | button: PLAY\n");
    };
    auto passed_through = [&](const std::string& path, const std::string& holding) {
        std::vector<std::string> passed = proxy.requests();
        std::string start = "GET " + server.base_url() + path;
        return std::any_of(passed.begin(), passed.end(), [&](const std::string& line) {
            return line.starts_with(start) && line.find(holding) != std::string::npos;
        });
    };

    // A list per scheme, and no bypass: the loopback service too goes through the proxy.
    set_proxy("https=127.0.0.1:9;http=" + proxy.address(), "");
    install();
    EXPECT_TRUE(passed_through("/launcher/latest.json", ""));
    EXPECT_TRUE(passed_through("/builds/", ".zip"));

    // The service's address in the bypass list: the next install never reaches the proxy.
    fs::path roaming;
    for (const auto& user : fs::directory_iterator(prefix / "drive_c" / "users"))
        if (fs::exists(user.path() / "AppData" / "Roaming" / "ZumbraKestro"))
            roaming = user.path() / "AppData" / "Roaming";
    ASSERT_FALSE(roaming.empty()) << "no data folder in the prefix";
    fs::remove_all(roaming / "ZumbraKestro");
    std::size_t before = proxy.requests().size();
    set_proxy("http=" + proxy.address(), "<local>;127.0.0.*");
    install();
    EXPECT_EQ(proxy.requests().size(), before);
    EXPECT_TRUE(fs::exists(roaming / "ZumbraKestro"));
    run_shell(wine_env + "wineserver -k 2>/dev/null");
}

}  // namespace
}  // namespace zumbra
