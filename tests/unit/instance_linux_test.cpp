// The real program started a second time, through a shell with a private APPDATA.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "core/platform/platform.h"
#include "main/startup/instance.h"
#include "support/temp_dir.h"

namespace zumbra {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

// The real program as a second start: it must send its line and end with 0, without a window.
TEST(SecondStart, SendsItsLineAndEndsWithoutAWindow) {
    auto listener = platform::listen_loopback(kInstancePort);
    if (!listener) GTEST_SKIP() << "127.0.0.1:" << kInstancePort << " is held by another program";
    const char* build = std::getenv("ZUMBRA_BUILD_DIR");
    ASSERT_NE(build, nullptr);
    std::string exe = std::string(build) + "/zumbra-launcher";
    ASSERT_TRUE(std::filesystem::exists(exe)) << exe;
    platform::set_receive_timeout(*listener, 20s);  // bounds accept too, should the child fail
    TempDir dir;
    for (auto [flags, expected] : {std::pair{"", "show\n"}, std::pair{"--update", "update\n"}}) {
        std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY APPDATA='" + dir.path.string() +
                              "' '" + exe + "' " + flags;
        std::thread child([&] {
            int status = std::system(command.c_str());
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
        });
        auto client = platform::accept_client(*listener);
        ASSERT_TRUE(client);
        platform::set_receive_timeout(*client, 5s);
        std::string received;
        for (std::string part; !(part = platform::receive_once(*client, 64)).empty();)
            received += part;
        child.join();
        EXPECT_EQ(received, expected);
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.path)) << "a second start touches no file";
}

}  // namespace
}  // namespace zumbra
