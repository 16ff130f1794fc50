// Files the launcher reads from its own places that are pipes, folders, far too large or links
// to a pipe: settings and account files read as empty at once, the start goes on, and a save
// leaves what it couldn't read alone; a cached picture reads as none.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "core/config/config_file.h"
#include "core/locations/locations.h"
#include "core/news_cache/news_cache.h"
#include "core/shared/shared_files.h"
#include "support/devserver.h"
#include "support/temp_dir.h"
#include "support/test_app.h"

namespace zumbra {
namespace {

namespace fs = std::filesystem;
using testing::ScopedAppData;
using testing::write_file;

// Runs `work` on a thread of its own; false when it still runs after 20 s, so a read that hangs
// fails the case instead of the whole run. Stuck readers are then let go, one read after the
// other: a writer that opens and closes a pipe ends a reader's wait.
bool finishes(const std::function<void()>& work, const std::vector<fs::path>& pipes) {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    std::thread([done, work] {
        work();
        done->set_value();
    }).detach();
    if (finished.wait_for(std::chrono::seconds(20)) == std::future_status::ready) return true;
    while (finished.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
        for (const fs::path& pipe : pipes) {
            int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) ::close(fd);
        }
    }
    return false;
}

// Far beyond what either file holds, and valid settings all the same: only the bound refuses it.
std::string huge_settings() {
    std::string text = "[launcher]\ngame=\"varnik\"\n[account]\nid=\"7f3a90c1\"\n";
    while (text.size() < (std::size_t{2} << 20)) text += "; padding padding padding padding\n";
    return text;
}

TEST(ConfigFiles, WhatIsNoSmallRegularFileReadsAsEmptyAndNeverHoldsUpTheStart) {
    struct Kind {
        const char* name;
        std::function<void(const fs::path&)> plant;
        fs::file_type stays;  // what is at the account file's name after a save
    };
    const Kind kinds[] = {
        {"a pipe", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); },
         fs::file_type::fifo},
        {"a link to a pipe",
         [](const fs::path& at) {
             fs::path pipe = at;
             pipe += ".pipe";
             ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
             fs::create_symlink(pipe, at);
         },
         fs::file_type::symlink},
        {"a folder", [](const fs::path& at) { write_file(at / "inside.txt", "x"); },
         fs::file_type::directory},
        {"a file of 2 MiB", [](const fs::path& at) { write_file(at, huge_settings()); },
         fs::file_type::regular},
    };
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        ScopedAppData appdata;
        const fs::path settings = data_dir() / "launcher.cfg";
        const fs::path account = shared_folder() / "account.cfg";
        fs::create_directories(settings.parent_path());
        fs::create_directories(account.parent_path());
        kind.plant(settings);
        kind.plant(account);
        const std::vector<fs::path> pipes = {settings, account, settings.string() + ".pipe",
                                             account.string() + ".pipe"};
        EXPECT_TRUE(finishes(
            [&] {
                EXPECT_TRUE(load_config(settings).sections.empty());
                EXPECT_TRUE(read_account_file().sections.empty());
                save_account_file("7f3a90c1", "d41d8cd98f00b204");
                testing::TestApp start;  // the whole start: settings and account read
                EXPECT_EQ(start.app.selected_game, "kestro");
                EXPECT_EQ(start.app.account_id, "");
            },
            pipes))
            << "still reading";
        EXPECT_EQ(fs::symlink_status(account).type(), kind.stays) << "what was there stays";
        if (kind.stays == fs::file_type::regular) {
            EXPECT_EQ(testing::read_file(account), huge_settings());
        }
    }
}

TEST(ConfigFiles, ACachedPictureThatIsAPipeIsNoPictureAtOnce) {
    ScopedAppData appdata;
    const std::string key = testing::dead_loopback_url() + "/news/kestro-1.png";
    const fs::path cached = news_cache_file(key);
    fs::create_directories(cached.parent_path());
    ASSERT_EQ(::mkfifo(cached.c_str(), 0600), 0);
    std::optional<Image> got;
    EXPECT_TRUE(finishes([&] { got = load_news_picture(key); }, {cached})) << "still reading";
    EXPECT_FALSE(got) << "nothing cached, nothing downloaded";
}

}  // namespace
}  // namespace zumbra
