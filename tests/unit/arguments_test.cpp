// Started programs get exactly the arguments they were given, in the folder they were given,
// and read them back as UTF-8; the child is a small echo program that answers through a
// handed-on pipe.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/platform/platform.h"
#include "support/temp_dir.h"

namespace zumbra {
namespace {

namespace fs = std::filesystem;

// The build folder comes from the environment, or is the working folder when the variable isn't
// set; the program's file name is a macro that the build has to define.
fs::path echo_program() {
    return fs::path(platform::env("ZUMBRA_BUILD_DIR").value_or(".")) / ZUMBRA_TEST_ECHO_NAME;
}

// What the echo program wrote: its working folder, then its arguments.
std::vector<std::string> echoed(const std::vector<std::string>& args, const fs::path& folder) {
    auto pipe = platform::create_pipe();
    if (!pipe) return {"no pipe"};
    auto child =
        platform::start_process(echo_program(), args, folder,
                                platform::HandedOn{pipe->second.handle, "ZUMBRA_TEST_ECHO_PIPE"});
    if (!child) return {"not started"};
    // If this copy stayed open, the pipe would never report its end and the loop would run until
    // the deadline.
    pipe->second = platform::File();  // the child's copy is the only writer left
    std::string bytes;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        // No value means nothing came within 200 ms, so try again; an empty piece means the writer
        // has closed the pipe.
        auto piece = platform::read_within(pipe->first, 4096, std::chrono::milliseconds(200));
        if (!piece) continue;
        if (piece->empty()) break;
        bytes += *piece;
    }
    // Also ends a child that was still running at the deadline.
    platform::kill_process(std::move(*child));
    std::vector<std::string> records;
    // Each record ends with a zero byte, so empty arguments survive: two zeros in a row give an
    // empty record. An unfinished last record is dropped.
    for (std::size_t start = 0, end; (end = bytes.find('\0', start)) != std::string::npos;
         start = end + 1)
        records.push_back(bytes.substr(start, end - start));
    return records;
}

TEST(Arguments, ReachTheChildExactly) {
    testing::TempDir dir;
    const std::vector<std::string> cases[] = {
        {},
        {"plain", "--launcher=3.1.2"},
        {"two words", "tab\there", "new\nline"},
        {""},
        {"", "middle", ""},
        {"say \"hi\"", "\"", "\"\""},
        {"back\\slash", "trailing\\", "trailing two\\\\", "before quote\\\"", "\\\\\"x\\"},
        {"Café", "日本語 テキスト", "emoji 🎮"},
        {"*.txt", "?", "%PATH%", "$HOME", "a & b | c > d"},
    };
    for (const auto& args : cases) {
        std::vector<std::string> records = echoed(args, dir.path);
        ASSERT_FALSE(records.empty()) << "no answer for " << args.size() << " arguments";
        // Asks whether both paths name the same folder, as their spelling may differ. Going
        // through u8string has the bytes read as UTF-8 on Windows too.
        EXPECT_TRUE(
            fs::equivalent(fs::path(std::u8string(records[0].begin(), records[0].end())), dir.path))
            << records[0];
        // Comparing whole lists also catches an argument that was dropped, split or added.
        EXPECT_EQ(std::vector<std::string>(records.begin() + 1, records.end()), args);
    }
}

TEST(Arguments, RunInAFolderWithAnUnusualName) {
    testing::TempDir dir;
    const fs::path folder = dir.path / fs::path(u8"Café folder with spaces");
    fs::create_directories(folder);
    std::vector<std::string> records = echoed({"x"}, folder);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_TRUE(
        fs::equivalent(fs::path(std::u8string(records[0].begin(), records[0].end())), folder))
        << records[0];
    EXPECT_EQ(records[1], "x");
}

TEST(Arguments, NothingStartsInAMissingFolder) {
    testing::TempDir dir;
    EXPECT_FALSE(platform::start_process(echo_program(), {}, dir.path / "missing"));
}

}  // namespace
}  // namespace zumbra
