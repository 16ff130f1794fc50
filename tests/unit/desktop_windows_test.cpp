// Windows desktop integration: the two shell links and the Run value the settings leave
// behind, read back from the file system and the registry, and the icon the links point at.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "assets/assets.h"
#include "core/desktop/desktop.h"
#include "core/desktop/shell_link.h"
#include "core/platform/platform.h"
#include "core/text/path_text.h"
#include "support/temp_dir.h"
#include "support/windows/registry.h"

namespace zumbra {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const wchar_t* kRunBelowSoftware = L"Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const wchar_t* kRunValue = L"ZumbraKestroLauncher";
// RT_GROUP_ICON and RT_ICON for the ...W calls (the tests are not built with UNICODE).
const LPCWSTR kGroupIcon = MAKEINTRESOURCEW(14);
const LPCWSTR kIcon = MAKEINTRESOURCEW(3);

using Bytes = std::vector<std::uint8_t>;

std::optional<Bytes> file_bytes(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return std::nullopt;
    const std::string text = testing::read_file(path);
    return Bytes(text.begin(), text.end());
}

std::uint64_t ticks(const FILETIME& time) {
    return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// The link the writer makes for the executable as it is on the disk now.
Bytes expected_link(const fs::path& exe) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    EXPECT_TRUE(::GetFileAttributesExW(exe.c_str(), GetFileExInfoStandard, &data));
    LinkTargetFacts facts;
    facts.attributes = data.dwFileAttributes;
    facts.creation_time = ticks(data.ftCreationTime);
    facts.access_time = ticks(data.ftLastAccessTime);
    facts.write_time = ticks(data.ftLastWriteTime);
    facts.size = data.nFileSizeLow;
    return shell_link_bytes(launcher_shell_link(path_text(exe), facts)).value_or(Bytes());
}

// The Run value's stored type and bytes (as UTF-16 units) below a hive, or nothing when it is
// missing. HKEY_CURRENT_USER is the test program's scratch key (see support/windows/registry.h).
std::optional<std::pair<DWORD, std::wstring>> run_value(HKEY parent = HKEY_CURRENT_USER,
                                                        const wchar_t* key = kRunKey) {
    HKEY run = nullptr;
    if (::RegOpenKeyExW(parent, key, 0, KEY_READ, &run) != ERROR_SUCCESS) return std::nullopt;
    DWORD type = 0, size = 0;
    std::optional<std::pair<DWORD, std::wstring>> value;
    if (::RegQueryValueExW(run, kRunValue, nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
        std::wstring units(size / sizeof(wchar_t), L'\0');
        ::RegQueryValueExW(run, kRunValue, nullptr, &type, reinterpret_cast<BYTE*>(units.data()),
                           &size);
        value.emplace(type, units);
    }
    ::RegCloseKey(run);
    return value;
}

ConfigFile settings(std::map<std::string, std::string> win) {
    ConfigFile config;
    if (!win.empty()) config.sections["win"] = std::move(win);
    return config;
}

// A user profile and roaming folder of the test's own, with a desktop folder, and an
// executable whose path leaves the ANSI code page.
struct Profile {
    TempDir dir;
    fs::path profile = dir.path / L"profile";
    fs::path roaming = dir.path / L"roaming";
    fs::path exe = dir.path / L"Games" / L"Zumbra Caf\u00e9 \u2605" / L"ZumbraLauncher.exe";
    ScopedEnv env{{"USERPROFILE", profile}, {"APPDATA", roaming}};

    Profile() {
        // The launcher writes to the current user's Run key: only ever the scratch one.
        if (!testing::real_user_software())
            throw std::runtime_error("HKEY_CURRENT_USER could not be redirected");
        fs::create_directories(profile / L"Desktop");
        testing::write_file(exe, "MZ not really a program");
        // No value left by an earlier case.
        apply_desktop_integration(settings({{"desktop", "false"}, {"startmenu", "false"}}), exe);
    }
    fs::path desktop_link() const { return profile / L"Desktop" / L"Zumbra Kestro.lnk"; }
    fs::path menu_link() const {
        return roaming / L"Microsoft/Windows/Start Menu/Programs" / L"Zumbra Kestro.lnk";
    }
};

TEST(WindowsDesktopIntegration, SettingsDecideTheLinksAndTheRunValue) {
    struct Step {
        const char* name;
        std::map<std::string, std::string> win;
        bool desktop, menu, run;
    };
    // One profile through all steps: what is switched off goes, what is switched on comes back.
    const Step steps[] = {
        {"no settings", {}, true, true, false},
        {"all on",
         {{"desktop", "true"}, {"startmenu", "true"}, {"autostart", "true"}},
         true,
         true,
         true},
        {"all off",
         {{"desktop", "false"}, {"startmenu", "false"}, {"autostart", "false"}},
         false,
         false,
         false},
        {"other words are the defaults",
         {{"desktop", "yes"}, {"startmenu", "1"}, {"autostart", "yes"}},
         true,
         true,
         false},
        {"desktop off", {{"desktop", "false"}, {"autostart", "true"}}, false, true, true},
        {"menu off", {{"startmenu", "false"}}, true, false, false},
    };
    Profile p;
    const Bytes link = expected_link(p.exe);
    ASSERT_FALSE(link.empty());
    const std::wstring command = L"\"" + p.exe.wstring() + L"\" --tray";
    for (const Step& s : steps) {
        apply_desktop_integration(settings(s.win), p.exe);
        EXPECT_EQ(file_bytes(p.desktop_link()), s.desktop ? std::optional(link) : std::nullopt)
            << s.name;
        EXPECT_EQ(file_bytes(p.menu_link()), s.menu ? std::optional(link) : std::nullopt) << s.name;
        // REG_SZ with the terminating zero counted in the stored size.
        const auto value = run_value();
        if (s.run) {
            ASSERT_TRUE(value) << s.name;
            EXPECT_EQ(value->first, DWORD(REG_SZ)) << s.name;
            EXPECT_EQ(value->second, command + L'\0') << s.name;
        } else {
            EXPECT_FALSE(value) << s.name;
        }
        EXPECT_EQ(run_value(testing::real_user_software(), kRunBelowSoftware), std::nullopt)
            << s.name;
        // Nothing but the link is left in either folder: the temporary files went.
        for (const fs::path& folder :
             {p.desktop_link().parent_path(), p.menu_link().parent_path()}) {
            if (!fs::exists(folder)) continue;
            for (const auto& entry : fs::directory_iterator(folder))
                EXPECT_EQ(entry.path().filename(), L"Zumbra Kestro.lnk") << s.name;
        }
    }
}

TEST(WindowsDesktopIntegration, ALinkIsReplacedWhenTheExecutableChanged) {
    Profile p;
    testing::write_file(p.desktop_link(), "an older link");
    apply_desktop_integration(settings({}), p.exe);
    EXPECT_EQ(file_bytes(p.desktop_link()), expected_link(p.exe));
    // A larger executable: the link carries the new size.
    testing::write_file(p.exe, std::string(5000, 'x'));
    apply_desktop_integration(settings({}), p.exe);
    const Bytes now = expected_link(p.exe);
    EXPECT_EQ(file_bytes(p.desktop_link()), now);
    EXPECT_EQ(file_bytes(p.menu_link()), now);
}

TEST(WindowsDesktopIntegration, PlacesWithoutTheirFolderAreLeftAlone) {
    // What a place holds: the old bytes put there first, the launcher's link, or nothing.
    enum Holds { kOld, kLink, kNothing };
    struct Case {
        const char* name;
        const char* unset;    // the variable taken away
        bool desktop_folder;  // whether USERPROFILE\Desktop exists
        Holds desktop_off, menu_off, desktop_on, menu_on;
    };
    const Case cases[] = {
        {"USERPROFILE unset", "USERPROFILE", true, kOld, kNothing, kOld, kLink},
        {"APPDATA unset", "APPDATA", true, kNothing, kOld, kLink, kOld},
        // A missing desktop folder is not made; a missing Start menu folder is.
        {"no desktop folder", nullptr, false, kNothing, kNothing, kNothing, kLink},
    };
    for (const Case& c : cases) {
        Profile p;
        if (!c.desktop_folder) fs::remove(p.profile / L"Desktop");
        if (c.desktop_folder) testing::write_file(p.desktop_link(), "old");
        testing::write_file(p.menu_link(), "old");
        const Bytes link = expected_link(p.exe);
        auto holds = [&](Holds h) -> std::optional<Bytes> {
            if (h == kOld) return Bytes{'o', 'l', 'd'};
            if (h == kLink) return link;
            return std::nullopt;
        };
        auto apply = [&](std::map<std::string, std::string> win) {
            ScopedEnv gone(c.unset ? c.unset : "ZUMBRA_TEST_UNUSED", nullptr);
            apply_desktop_integration(settings(std::move(win)), p.exe);
        };

        apply({{"desktop", "false"}, {"startmenu", "false"}, {"autostart", "true"}});
        EXPECT_EQ(file_bytes(p.desktop_link()), holds(c.desktop_off)) << c.name;
        EXPECT_EQ(file_bytes(p.menu_link()), holds(c.menu_off)) << c.name;
        // The Run value is handled whichever place is skipped.
        EXPECT_TRUE(run_value()) << c.name;

        if (c.menu_off == kNothing) fs::remove_all(p.roaming);
        apply({});
        EXPECT_EQ(file_bytes(p.desktop_link()), holds(c.desktop_on)) << c.name;
        EXPECT_EQ(fs::exists(p.profile / L"Desktop"), c.desktop_folder) << c.name;
        EXPECT_EQ(file_bytes(p.menu_link()), holds(c.menu_on)) << c.name;
        EXPECT_FALSE(run_value()) << c.name;
    }
}

TEST(WindowsDesktopIntegration, TheProgramsFirstIconIsTheLauncherIcon) {
    const fs::path exe =
        fs::path(platform::env("ZUMBRA_BUILD_DIR").value_or(".")) / ZUMBRA_LAUNCHER_NAME;
    HMODULE module = ::LoadLibraryExW(exe.c_str(), nullptr,
                                      LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module, nullptr) << exe;
    // The first icon group, and the image its one entry names.
    std::optional<WORD> group_id;
    ::EnumResourceNamesW(
        module, kGroupIcon,
        [](HMODULE, LPCWSTR, LPWSTR name, LONG_PTR found) -> BOOL {
            if (!IS_INTRESOURCE(name)) return TRUE;
            *reinterpret_cast<std::optional<WORD>*>(found) = LOWORD(name);
            return FALSE;
        },
        reinterpret_cast<LONG_PTR>(&group_id));
    ASSERT_TRUE(group_id);
    auto resource = [&](LPCWSTR type, WORD id) {
        HRSRC found = ::FindResourceW(module, MAKEINTRESOURCEW(id), type);
        if (!found) return Bytes();
        auto* data =
            static_cast<const std::uint8_t*>(::LockResource(::LoadResource(module, found)));
        return Bytes(data, data + ::SizeofResource(module, found));
    };
    // A 6-byte head and a 14-byte entry per image: six sizes, the largest (0 = 256) being the
    // launcher's own picture as it is.
    const Bytes group = resource(kGroupIcon, *group_id);
    ASSERT_EQ(group.size(), 6u + 6u * 14u);
    EXPECT_EQ(group[4], 6);
    std::vector<int> widths;
    const auto png = assets::window_icon();
    for (std::size_t entry = 6; entry < group.size(); entry += 14) {
        widths.push_back(group[entry] == 0 ? 256 : group[entry]);
        if (group[entry] != 0) continue;
        const std::uint32_t size = group[entry + 8] | group[entry + 9] << 8 |
                                   group[entry + 10] << 16 | group[entry + 11] << 24;
        EXPECT_EQ(size, png.size());
        EXPECT_EQ(resource(kIcon, static_cast<WORD>(group[entry + 12] | group[entry + 13] << 8)),
                  Bytes(png.begin(), png.end()));
    }
    std::sort(widths.begin(), widths.end());
    EXPECT_EQ(widths, (std::vector<int>{16, 24, 32, 48, 64, 256}));
    ::FreeLibrary(module);
}

}  // namespace
}  // namespace zumbra
