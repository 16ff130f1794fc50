// Windows rules for files that Wine only partly applies: paths past MAX_PATH (checked through
// the paths the layer hands the system), files another program holds without delete sharing
// (a real holder, zumbra-test-hold-file), and names counted in UTF-16 units.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "core/platform/platform.h"
#include "core/platform/windows/boundary.h"
#include "core/text/path_text.h"
#include "support/processes.h"
#include "support/temp_dir.h"

namespace zumbra::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempDir;

bool present(const fs::path& path) {
    return ::GetFileAttributesW(system_path(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Every path system_path hands out while it lives.
struct PathRecorder {
    std::vector<std::wstring> paths;
    PathRecorder() {
        system_path_observer = [this](const std::wstring& path) { paths.push_back(path); };
    }
    ~PathRecorder() { system_path_observer = nullptr; }
};

TEST(LongPaths, PathsPastTheLimitTakeTheLongFormAndShortOnesStayAsTheyAre) {
    const std::wstring a(150, L'a'), b(150, L'b'), c(260, L'c');
    // Relative: short as written, past the limit once joined to the working folder.
    const std::wstring relative(230, L'r');
    const std::wstring cwd = fs::current_path().lexically_normal().make_preferred().native();
    ASSERT_LT(cwd.size(), 200u);
    struct Case {
        std::wstring path;
        std::wstring expected;
    };
    const Case cases[] = {
        {L"C:\\games\\kestro\\run.exe", L"C:\\games\\kestro\\run.exe"},
        {L"C:\\" + a + L"\\" + b, L"\\\\?\\C:\\" + a + L"\\" + b},
        // The long form is taken literally: separators and ".." are settled first.
        {L"C:/" + a + L"/x/../" + b, L"\\\\?\\C:\\" + a + L"\\" + b},
        {L"\\\\server\\share\\" + c, L"\\\\?\\UNC\\server\\share\\" + c},
        {L"\\\\?\\C:\\x", L"\\\\?\\C:\\x"},
        {relative, L"\\\\?\\" + cwd + (cwd.ends_with(L"\\") ? L"" : L"\\") + relative},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(utf8_from_wide(k.path.substr(0, 40)));
        EXPECT_EQ(system_path(fs::path(k.path)), k.expected);
    }
}

// The folder walk used to join children onto the top's own (short) text, so a file whose full
// path passed MAX_PATH reached the system without the long-form prefix.
TEST(LongPaths, AWalkHandsTheSystemEveryLongChildInItsLongForm) {
    TempDir temp;
    const fs::path top = temp.path / "games";
    const fs::path relative = fs::path(std::string(40, 'd')) / "e" / std::string(236, 'n');
    ASSERT_LT(top.native().size(), 200u);
    ASSERT_GE((top / relative).native().size(), 260u);
    fs::create_directories(top);
    std::optional<File> file = create_file_below(top, relative, 0644);
    ASSERT_TRUE(file);
    ASSERT_TRUE(write_all(
        *file, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>("x"), 1)));
    ASSERT_TRUE(close_file(*file));

    PathRecorder recorder;
    EXPECT_TRUE(sync_file_system(top));
    EXPECT_TRUE(remove_tree(top));
    EXPECT_FALSE(present(top));
    const std::wstring name(236, L'n');
    int reached = 0;
    for (const std::wstring& path : recorder.paths) {
        if (path.ends_with(name)) ++reached;
        if (path.size() >= MAX_PATH) EXPECT_TRUE(path.starts_with(L"\\\\?\\")) << path.size();
    }
    EXPECT_GE(reached, 2) << "both walks reach the file through system_path";
}

// ---- Files another program holds -------------------------------------------------------------

fs::path holder_program() {
    return fs::path(env("ZUMBRA_BUILD_DIR").value_or(".")) / ZUMBRA_TEST_HOLD_FILE_NAME;
}

// Starts a program that holds `file` open without delete sharing for about 2 s, and returns
// once it holds it.
Process hold(const fs::path& file, const fs::path& marker) {
    std::optional<Process> holder =
        start_process(holder_program(), {path_text(file), path_text(marker), "2000"}, {});
    EXPECT_TRUE(holder);
    if (!holder) return Process();
    EXPECT_TRUE(testing::eventually([&] { return present(marker); }, 20s));
    return std::move(*holder);
}

TEST(FilesInUse, RenamesAndDeletesWaitUntilTheHolderLetsGo) {
    TempDir temp;
    struct Case {
        const char* what;
        fs::path held;  // the file the other program opens
        std::function<bool()> act;
        fs::path gone, there;
    };
    const fs::path folder = temp.path / "build";
    const Case cases[] = {
        {"rename a file", temp.path / "a",
         [&] { return !rename_path(temp.path / "a", temp.path / "b"); }, temp.path / "a",
         temp.path / "b"},
        // Wine lets a folder be renamed while a file in it is held (Windows doesn't), so only
        // the file's own rename and delete are checked here.
        {"delete the tree holding one",
         folder / "game.pak",
         [&] { return remove_tree(folder); },
         folder,
         {}},
    };
    testing::write_file(temp.path / "a", "a");
    fs::create_directories(folder);
    testing::write_file(folder / "game.pak", "pak");
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path marker = temp.path / ("held" + std::to_string(i++));
        Process holder = hold(c.held, marker);
        ASSERT_TRUE(holder.valid());
        // Wine, too, refuses while the holder has the file: the wait below is real.
        const std::wstring probe = system_path(c.held.parent_path() / "probe");
        EXPECT_FALSE(::MoveFileExW(system_path(c.held).c_str(), probe.c_str(), 0));
        EXPECT_EQ(::GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
        EXPECT_TRUE(c.act());
        EXPECT_FALSE(process_running(holder)) << "it waited for the holder to end";
        EXPECT_FALSE(present(c.gone));
        if (!c.there.empty()) EXPECT_TRUE(present(c.there));
        release_process(std::move(holder));
    }
}

TEST(FilesInUse, OnlyAHoldersRefusalsAreWaitedOutAndOnlyUntilTheDeadline) {
    struct Case {
        const char* what;
        std::vector<DWORD> errors;  // one per failing try; then it succeeds
        bool past_deadline;
        DWORD result;
        std::size_t tries;
    };
    const Case cases[] = {
        {"sharing, then success", {ERROR_SHARING_VIOLATION, ERROR_SHARING_VIOLATION}, false, 0, 3},
        {"lock and access, then success", {ERROR_LOCK_VIOLATION, ERROR_ACCESS_DENIED}, false, 0, 3},
        {"another error", {ERROR_FILE_NOT_FOUND}, false, ERROR_FILE_NOT_FOUND, 1},
        {"deadline passed", {ERROR_SHARING_VIOLATION}, true, ERROR_SHARING_VIOLATION, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::size_t tries = 0;
        const auto deadline = std::chrono::steady_clock::now() + (c.past_deadline ? 0s : 30s);
        const DWORD result = retry_while_in_use(
            [&] {
                if (tries >= c.errors.size()) {
                    ++tries;
                    return true;
                }
                ::SetLastError(c.errors[tries++]);
                return false;
            },
            deadline);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(tries, c.tries);
    }
}

// ---- Names -----------------------------------------------------------------------------------

std::string repeat(std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

TEST(FileNames, LengthIsCountedInUtf16UnitsAsWindowsCountsIt) {
    struct Case {
        const char* what;
        std::string name;
        bool fits;
    };
    const Case cases[] = {
        {"255 ASCII", std::string(255, 'a'), true},
        {"256 ASCII", std::string(256, 'a'), false},
        {"100 Japanese (300 bytes)", repeat("\xE3\x81\x82", 100), true},
        {"255 Japanese", repeat("\xE3\x81\x82", 255), true},
        {"128 emoji (256 units)", repeat("\xF0\x9F\x98\x80", 128), false},
        {"invalid UTF-8", "bad\xFF", false},
    };
    for (const Case& c : cases) EXPECT_EQ(name_length_fits(c.name), c.fits) << c.what;
}

}  // namespace
}  // namespace zumbra::platform
