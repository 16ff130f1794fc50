// Markers that are pipes or devices: no version, and reading them never waits.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "core/locations/locations.h"
#include "support/temp_dir.h"

namespace zumbra {
namespace {

namespace fs = std::filesystem;
using testing::ScopedAppData;
using testing::write_file;

// Anything but a regular file in place of the marker is no version, and reading it never waits:
// a pipe nobody writes to would otherwise hold up the start while the port is taken.
TEST(Locations, InstalledVersionOfANonRegularMarkerIsNoneAtOnce) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
    };
    const Case cases[] = {
        {"pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }},
        {"endless device", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
        {"link to a pipe",
         [](const fs::path& p) {
             ASSERT_EQ(::mkfifo((p.string() + ".fifo").c_str(), 0644), 0);
             fs::create_symlink(p.string() + ".fifo", p);
         }},
    };
    for (const Case& c : cases) {
        ScopedAppData appdata;
        write_file(exe_path("varnik", "ZumbraVarnik.exe"), "#!");
        fs::path marker = install_dir("varnik") / "version.txt";
        c.make(marker);
        // On a thread, so a read that hangs fails the case instead of the whole run.
        auto result = std::make_shared<std::promise<std::string>>();
        auto answer = result->get_future();
        std::thread([result] {
            result->set_value(read_installed_version("varnik", "ZumbraVarnik.exe"));
        }).detach();
        if (answer.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            ADD_FAILURE() << c.name << ": still reading";
            // Let the stuck reader go: a writer that opens and closes the pipe ends its wait.
            int fd = ::open(marker.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) ::close(fd);
            answer.wait();
            continue;
        }
        EXPECT_EQ(answer.get(), "") << c.name;
    }
}

}  // namespace
}  // namespace zumbra
