// The desktop's opener (xdg-open, found through PATH) gets the target as exactly one argument,
// never through a shell.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "core/desktop/open_target.h"
#include "support/temp_dir.h"

namespace zumbra {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

TEST(OpenTarget, TheOpenerGetsTheTargetAsOneArgument) {
    TempDir dir;
    fs::path log = dir.path / "opened.txt";
    // A stand-in for the desktop's opener, found through PATH like the real one.
    write_file(dir.path / "bin" / "xdg-open",
               "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" >> '" + log.string() + "'\n");
    ::chmod((dir.path / "bin" / "xdg-open").c_str(), 0755);
    std::string saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", ((dir.path / "bin").string() + ":" + saved_path).c_str(), 1);

    open_target("file:///etc/passwd");
    open_target("javascript:alert(1)");
    const std::string page = "https://www.zumbra.example/updates/a b?x=$(id)&y=`id`;'";
    open_target(page);
    for (int i = 0; i < 500 && read_file(log).empty(); ++i) std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(200ms);  // anything refused would have been started before
    EXPECT_EQ(read_file(log), "1|" + page + "|");
    ::setenv("PATH", saved_path.c_str(), 1);
}

}  // namespace
}  // namespace zumbra
