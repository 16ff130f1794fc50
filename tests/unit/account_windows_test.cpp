// Where the launcher and the first game keep their files on Windows: below APPDATA, or below the
// working folder when APPDATA is not set.
#include <gtest/gtest.h>

#include <optional>

#include "core/locations/locations.h"
#include "core/shared/shared_files.h"
#include "support/temp_dir.h"

namespace zumbra {
namespace {

namespace fs = std::filesystem;

TEST(WindowsFolders, AppDataOrTheWorkingFolder) {
    struct Case {
        const char* name;
        std::optional<fs::path> appdata;
        fs::path data, shared;
    };
    const Case cases[] = {
        {"APPDATA set", fs::path(L"C:\\Users\\p\\AppData\\Roaming"),
         fs::path(L"C:\\Users\\p\\AppData\\Roaming\\ZumbraKestro"),
         fs::path(L"C:\\Users\\p\\AppData\\Roaming\\Godot\\app_userdata/Zumbra Kestro")},
        {"APPDATA not set", std::nullopt, fs::path(L".\\ZumbraKestro"),
         fs::path(L".\\Godot\\app_userdata/Zumbra Kestro")},
    };
    for (const Case& c : cases) {
        testing::ScopedEnv env{{"APPDATA", c.appdata}};
        EXPECT_EQ(data_dir(), c.data) << c.name;
        EXPECT_EQ(install_dir("kestro"), c.data / "game") << c.name;
        EXPECT_EQ(shared_folder(), c.shared) << c.name;
    }
}

}  // namespace
}  // namespace zumbra
