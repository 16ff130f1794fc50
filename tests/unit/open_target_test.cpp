// Handing pages and folders to the desktop: only web addresses and existing folders go out
// (what the opener gets: open_target_linux_test.cpp).
#include <gtest/gtest.h>

#include <string>

#include "core/desktop/open_target.h"
#include "core/text/path_text.h"
#include "support/temp_dir.h"

namespace zumbra {
namespace {

using testing::TempDir;

TEST(OpenTarget, OnlyWebAddressesAndExistingFoldersAreOpenable) {
    TempDir dir;
    struct Case {
        std::string target;
        bool openable;
    };
    const Case cases[] = {
        {"https://www.zumbra.example/updates/", true},
        {"http://127.0.0.1:8080/account/", true},
        {"HTTPS://www.zumbra.example/", true},
        {path_text(dir.path), true},
        {"https://", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"ftp://www.zumbra.example/", false},
        {"httpx://www.zumbra.example/", false},
        {"www.zumbra.example", false},
        {"-h", false},
        {"relative/folder", false},
        {path_text(dir.path / "missing"), false},
        {"https://www.zumbra.example/\n--help", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_openable_target(c.target), c.openable) << c.target;
}

}  // namespace
}  // namespace zumbra
