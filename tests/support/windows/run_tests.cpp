#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/text/path_text.h"
#include "support/os_support.h"
#include "support/temp_dir.h"
#include "support/test_main.h"

namespace zumbra::testing {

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
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

}  // namespace zumbra::testing
