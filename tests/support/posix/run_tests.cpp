/*
 * Points the home, data and session variables at a temporary folder, then runs the GoogleTest
 * cases. The environment is set first, so that no test sees the user's own.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/temp_dir.h"
#include "support/test_main.h"

namespace zumbra::testing {

int run_tests(int argc, char** argv) {
    // Lives until the function returns, and so outlasts every test.
    TempDir home;
    const std::string base = home.path.string();
    ::setenv("HOME", base.c_str(), 1);
    ::setenv("APPDATA", (base + "/appdata").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (base + "/data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (base + "/config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (base + "/cache").c_str(), 1);
    // No test reaches the user's session bus: tests that need one start their own.
    const std::string runtime = base + "/runtime";
    std::filesystem::create_directories(runtime);
    // The runtime folder must be open to its owner only (0700).
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

}  // namespace zumbra::testing
