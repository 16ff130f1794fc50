#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>

#include "core/text/path_text.h"
#include "support/os_support.h"
#include "support/temp_dir.h"
#include "support/test_main.h"
#include "support/windows/registry.h"

namespace zumbra::testing {
namespace {

// Below the real "Software" key.
constexpr const wchar_t* kScratchParent = L"ZumbraLauncherTests";

HKEY real_software = nullptr;

// HKEY_CURRENT_USER redirected, for this process, to a scratch key below the real hive's
// "Software".
struct ScratchUserHive {
    std::wstring name =
        std::wstring(kScratchParent) + L"\\" + std::to_wstring(::GetCurrentProcessId());
    HKEY scratch = nullptr;

    ScratchUserHive() {
        HKEY software = nullptr;
        if (::RegCreateKeyExW(HKEY_CURRENT_USER, L"Software", 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_ALL_ACCESS, nullptr, &software, nullptr) != ERROR_SUCCESS)
            return;
        // A key left by an earlier program with the same id goes first.
        ::RegDeleteTreeW(software, name.c_str());
        if (::RegCreateKeyExW(software, name.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_ALL_ACCESS, nullptr, &scratch, nullptr) == ERROR_SUCCESS &&
            ::RegOverridePredefKey(HKEY_CURRENT_USER, scratch) == ERROR_SUCCESS)
            real_software = software;
        else
            ::RegCloseKey(software);
    }
    ~ScratchUserHive() {
        if (!real_software) return;
        ::RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
        ::RegCloseKey(scratch);
        ::RegDeleteTreeW(real_software, name.c_str());
        ::RegDeleteKeyW(real_software, kScratchParent);  // fails while other programs run
        ::RegCloseKey(real_software);
        real_software = nullptr;
    }
};

}  // namespace

HKEY real_user_software() {
    return real_software;
}

int run_tests(int argc, char** argv) {
    TempDir home;
    const std::filesystem::path base = home.path;
    const std::filesystem::path temp = base / "temp";
    for (const char* folder : {"appdata", "localappdata", "profile", "temp"})
        std::filesystem::create_directories(base / folder);
    set_env("APPDATA", path_text(base / "appdata"));
    set_env("LOCALAPPDATA", path_text(base / "localappdata"));
    set_env("USERPROFILE", path_text(base / "profile"));
    // Temporary folders of the tests go inside the private one too, removed with it.
    set_env("TEMP", path_text(temp));
    set_env("TMP", path_text(temp));
    ScratchUserHive registry;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

}  // namespace zumbra::testing
