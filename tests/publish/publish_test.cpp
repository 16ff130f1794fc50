// The publishing tool: deterministic archives that keep the files' modes, names the launcher's
// unpacker would skip refused, manifests rewritten whole with the launcher's fields kept,
// patch-note feeds newest first and validated, failures that leave the site as it was (or, after
// the manifest went in, consistent), signing times that never go back, and runs into one site
// taking turns.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/chunks/build_index.h"
#include "core/json/json.h"
#include "core/locations/locations.h"
#include "core/text/ascii.h"
#include "core/text/base64.h"
#include "core/text/path_text.h"
#include "main/update/manifest.h"
#include "publish.h"
#include "support/build_paths.h"
#include "support/processes.h"
#include "support/signing_keys.h"
#include "support/temp_dir.h"

namespace zumbra::publish {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

const std::string kBase = "https://cdn.example.test/zumbra";

struct Entry {
    std::string name;
    std::uint32_t mode = 0;
    std::uint16_t method = 0;
    std::time_t mtime = 0;
    std::string data;
};

// Every entry of an archive in stored order.
std::vector<Entry> zip_entries(const fs::path& archive) {
    int code = 0;
    zip_t* zip = zip_open(archive.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
    if (!zip) throw std::runtime_error("not a ZIP: " + archive.string());
    std::vector<Entry> entries;
    for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i) {
        auto index = static_cast<zip_uint64_t>(i);
        zip_stat_t stat;
        zip_stat_index(zip, index, 0, &stat);
        zip_uint8_t opsys = 0;
        zip_uint32_t attributes = 0;
        zip_file_get_external_attributes(zip, index, 0, &opsys, &attributes);
        Entry entry{stat.name, (attributes >> 16) & 07777, stat.comp_method, stat.mtime,
                    std::string(stat.size, '\0')};
        zip_file_t* file = zip_fopen_index(zip, index, 0);
        zip_fread(file, entry.data.data(), entry.data.size());
        zip_fclose(file);
        entries.push_back(std::move(entry));
    }
    zip_discard(zip);
    return entries;
}

json read_json(const fs::path& path) {
    return parse_json(read_file(path)).value_or(json());
}

void write_mode(const fs::path& path, const std::string& bytes, unsigned mode) {
    write_file(path, bytes);
    fs::permissions(path, static_cast<fs::perms>(mode));
}

std::string random_bytes(std::size_t size) {
    std::mt19937 generator(7);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(generator());
    return bytes;
}

// Names of the files below a folder, relative and sorted.
std::vector<std::string> files_below(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (!it->is_directory()) names.push_back(it->path().lexically_relative(folder).string());
    std::sort(names.begin(), names.end());
    return names;
}

struct Publishing : ::testing::Test {
    TempDir temp;
    fs::path build = temp.path / "build";
    fs::path site = temp.path / "site";
    fs::path manifest = site / "launcher" / "latest.json";

    void SetUp() override {
        write_mode(build / "ZumbraKestro.exe", "#!/bin/sh\necho kestro\n", 0644);
        write_mode(build / "data" / "level.bin", "level one", 0600);
        write_mode(build / "tools" / "run.sh", "#!/bin/sh\n", 0750);
        write_file(build / "data" / "b.txt", "b");
    }

    GameRelease kestro(const std::string& version) const {
        return {"kestro", version, build, site, kBase, std::nullopt};
    }
};

TEST_F(Publishing, AGameBuildIsTheSameBytesWhateverTheFileTimesAndKeepsModes) {
    Published first = publish_game(kestro("1.4.3"));
    EXPECT_EQ(first.archive, site / "builds" / "kestro-1.4.3.zip");
    EXPECT_TRUE(first.warnings.empty());

    // Newer file times and another site: the archive must not change by a byte.
    for (const auto& name : {"ZumbraKestro.exe", "data/level.bin", "tools/run.sh", "data/b.txt"})
        fs::last_write_time(build / name, fs::file_time_type::clock::now() + std::chrono::hours(5));
    GameRelease again = kestro("1.4.3");
    again.site = temp.path / "other";
    Published second = publish_game(again);
    EXPECT_EQ(read_file(first.archive), read_file(second.archive));
    EXPECT_EQ(first.sha256, second.sha256);
    EXPECT_EQ(first.sha256, file_hash_text(first.archive));

    struct Expected {
        const char* name;
        std::uint32_t mode;
    };
    const Expected expected[] = {{"ZumbraKestro.exe", 0755},
                                 {"data/b.txt", 0644},
                                 {"data/level.bin", 0600},
                                 {"tools/run.sh", 0750}};
    std::vector<Entry> entries = zip_entries(first.archive);
    ASSERT_EQ(entries.size(), std::size(expected));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(entries[i].name, expected[i].name) << "sorted by name";
        EXPECT_EQ(entries[i].mode, expected[i].mode);
        EXPECT_EQ(entries[i].method, ZIP_CM_DEFLATE);
        EXPECT_EQ(entries[i].mtime, entries[0].mtime) << "one fixed time";
    }
    EXPECT_EQ(entries[2].data, "level one");

    ASSERT_TRUE(first.chunked);
    EXPECT_EQ(read_json(manifest),
              json({{"id", "kestro"},
                    {"game", "1.4.3"},
                    {"url", kBase + "/builds/kestro-1.4.3.zip"},
                    {"sha256", first.sha256},
                    {"size", fs::file_size(first.archive)},
                    {"index", kBase + "/builds/indexes/" + first.chunked->index_sha256 + ".index"},
                    {"index_sha256", first.chunked->index_sha256},
                    {"index_size", first.chunked->index_size},
                    {"packs", kBase + "/builds/packs"}}));
    EXPECT_EQ(second.chunked->index_sha256, first.chunked->index_sha256) << "the same index too";
}

TEST_F(Publishing, AVersionIsPublishedAgainOnlyWithTheSameBytes) {
    const Published first = publish_game(kestro("1.4.3"));
    std::vector<std::string> expected_files = {
        ".zumbra-publish.lock", "builds/kestro-1.4.3.zip",
        path_text(first.chunked->index_file.lexically_relative(site)), "launcher/latest.json"};
    for (const fs::path& file : first.chunked->created)
        if (file.parent_path().filename() == "packs")
            expected_files.push_back(path_text(file.lexically_relative(site)));
    std::sort(expected_files.begin(), expected_files.end());
    const std::string archive = read_file(site / "builds" / "kestro-1.4.3.zip");
    const std::string before = read_file(manifest);
    EXPECT_NO_THROW(publish_game(kestro("1.4.3")));
    EXPECT_EQ(read_file(manifest), before);

    write_file(build / "data" / "b.txt", "changed");
    EXPECT_THROW(publish_game(kestro("1.4.3")), PublishError);
    EXPECT_EQ(read_file(site / "builds" / "kestro-1.4.3.zip"), archive);
    EXPECT_EQ(read_file(manifest), before);
    EXPECT_EQ(files_below(site), expected_files) << "no temporary file stays";
}

// The pieces form holds exactly the build's files, each made of its pieces as the packs store
// them; a later build packs only the pieces no earlier one had.
TEST_F(Publishing, ABuildInPiecesHoldsTheFilesAndTheNextAddsOnlyNewPieces) {
    write_file(build / "data" / "big.bin", random_bytes(2 << 20));
    const Published first = publish_game(kestro("1.0"));
    ASSERT_TRUE(first.chunked);
    EXPECT_EQ(first.chunked->reused_chunks, 0u);
    const std::string index_bytes = read_file(first.chunked->index_file);
    EXPECT_EQ(file_hash_text(first.chunked->index_file), first.chunked->index_sha256);
    std::optional<BuildIndex> index = read_index_file(
        {reinterpret_cast<const std::uint8_t*>(index_bytes.data()), index_bytes.size()});
    ASSERT_TRUE(index);
    std::vector<std::string> names;
    for (const IndexEntry& entry : index->entries) {
        names.push_back(entry.name);
        std::string rebuilt;
        for (std::uint32_t c : entry.chunks) {
            const IndexChunk& chunk = index->chunks[c];
            const std::string pack = read_file(
                site / "builds" / "packs" / (hex_lower(index->packs[chunk.pack].digest) + ".pack"));
            std::optional<std::vector<std::uint8_t>> raw =
                decode_chunk({reinterpret_cast<const std::uint8_t*>(pack.data()) + chunk.offset,
                              chunk.stored_size},
                             chunk.encoding, chunk.raw_size);
            ASSERT_TRUE(raw) << entry.name;
            rebuilt.append(raw->begin(), raw->end());
        }
        EXPECT_TRUE(rebuilt == read_file(build / entry.name)) << entry.name;
        EXPECT_EQ(hex_lower(entry.digest), file_hash_text(build / entry.name)) << entry.name;
        EXPECT_EQ(entry.mode, entry.name == "ZumbraKestro.exe" ? 0755u
                              : entry.name == "data/level.bin" ? 0600u
                              : entry.name == "tools/run.sh"   ? 0750u
                                                               : 0644u)
            << entry.name;
    }
    EXPECT_EQ(names, (std::vector<std::string>{"ZumbraKestro.exe", "data/b.txt", "data/big.bin",
                                               "data/level.bin", "tools/run.sh"}));
    EXPECT_GT(index->chunks.size(), 8u) << "2 MiB make several pieces";

    write_file(build / "data" / "b.txt", "changed");
    const Published second = publish_game(kestro("1.1"));
    EXPECT_EQ(second.chunked->reused_chunks + 1, second.chunked->chunks);
    EXPECT_LT(second.chunked->new_pack_bytes, 100u);

    GameRelease plain = kestro("1.2");
    plain.chunks = false;
    publish_game(plain);
    EXPECT_FALSE(read_json(manifest).contains("index"));
    EXPECT_FALSE(read_json(manifest).contains("packs"));

    // Two names one file on Windows: the archive alone, and a warning.
    write_file(build / "data" / "B.txt", "upper");
    const Published clash = publish_game(kestro("1.3"));
    EXPECT_FALSE(clash.chunked);
    ASSERT_EQ(clash.warnings.size(), 1u);
    EXPECT_NE(clash.warnings[0].find("letter case"), std::string::npos) << clash.warnings[0];
    EXPECT_FALSE(read_json(manifest).contains("index"));
    EXPECT_EQ(read_json(manifest)["game"], "1.3");
}

TEST_F(Publishing, NamesTheUnpackerWouldSkipOrMoveAreRefusedByName) {
    const char* names[] = {"CON",   "data/aux.txt", "LPT1.log",  "a:b",         "what?",    "star*",
                           "pipe|", "trailing.",    "trailing ", "back\\slash", "tab\tname"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        TempDir case_dir;
        GameRelease release{"kestro", "1.0",       case_dir.path / "build", case_dir.path / "site",
                            kBase,    std::nullopt};
        write_file(release.from / "ZumbraKestro.exe", "program");
        write_file(release.from / name, "x");
        try {
            publish_game(release);
            ADD_FAILURE() << "published";
        } catch (const PublishError& e) {
            EXPECT_NE(std::string(e.what()).find(name), std::string::npos) << e.what();
        }
        EXPECT_FALSE(fs::exists(release.site)) << "nothing written";
    }
}

TEST_F(Publishing, LinksArePackedOnlyWhenTheyStayInsideTheFolder) {
    write_file(temp.path / "secret.txt", "outside");
    fs::create_symlink("level.bin", build / "data" / "level-link.bin");
    publish_game(kestro("1.0"));
    std::vector<Entry> entries = zip_entries(site / "builds" / "kestro-1.0.zip");
    auto link = std::find_if(entries.begin(), entries.end(),
                             [](const Entry& e) { return e.name == "data/level-link.bin"; });
    ASSERT_NE(link, entries.end());
    EXPECT_EQ(link->data, "level one") << "the file's bytes, not a link";

    struct Case {
        const char* name;
        fs::path target;
    };
    const Case cases[] = {{"leaks.txt", temp.path / "secret.txt"},
                          {"up.txt", "../../secret.txt"},
                          {"nowhere.txt", "missing.txt"},
                          {"folder", "data"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::create_symlink(c.target, build / c.name);
        try {
            publish_game(kestro("2.0"));
            ADD_FAILURE() << "published";
        } catch (const PublishError& e) {
            EXPECT_NE(std::string(e.what()).find(c.name), std::string::npos) << e.what();
        }
        fs::remove(build / c.name);
    }
    EXPECT_FALSE(fs::exists(site / "builds" / "kestro-2.0.zip"));
}

TEST(PublishRules, VersionsMustBeOneSafeFileNamePart) {
    for (const char* good : {"1.4.3", "3.1.10", "1.4.3-beta+2", "v2_0", "beta3"})
        EXPECT_TRUE(is_safe_version(good)) << good;
    for (const char* bad : {"", ".", "..", "../1", "1/2", "1\\2", ".hidden", "1.0.", "1 0", "CON",
                            "nul.1", "1.0?x", "1#2", "1%2e"})
        EXPECT_FALSE(is_safe_version(bad)) << bad;
}

TEST(PublishRules, BaseUrlsAreHttpAddressesWithoutATrailingSlash) {
    EXPECT_EQ(normalized_base_url("https://cdn.example.test/"), "https://cdn.example.test");
    EXPECT_EQ(normalized_base_url("http://127.0.0.1:8080/a//"), "http://127.0.0.1:8080/a");
    for (const char* bad : {"", "cdn.example.test", "ftp://x", "https://", "https:///x",
                            "https://x/a b", "https://x/?q", "https://x/#f", "file:///tmp"})
        EXPECT_FALSE(normalized_base_url(bad)) << bad;
}

TEST_F(Publishing, AGameKeepsTheLauncherFieldsAndDropsTheOldBuildsFields) {
    write_file(manifest, json({{"game", "1.0"},
                               {"url", "https://old/x.zip"},
                               {"exe", "Old.exe"},
                               {"launcher", "3.1.3"},
                               {"launcher_url", "https://old/l.zip"},
                               {"launcher_sha256", "abc"}})
                             .dump());
    GameRelease release = kestro("1.5");
    release.exe = "tools/run.sh";
    Published published = publish_game(release);
    EXPECT_TRUE(published.warnings.empty());
    json m = read_json(manifest);
    EXPECT_EQ(m["game"], "1.5");
    EXPECT_EQ(m["exe"], "tools/run.sh");
    EXPECT_EQ(m["launcher"], "3.1.3");
    EXPECT_EQ(m["launcher_url"], "https://old/l.zip");
    EXPECT_EQ(m["launcher_sha256"], "abc");
    EXPECT_EQ(zip_entries(published.archive).back().mode, 0755u) << "--exe names the program";

    // Without --exe the old build's program name goes: it may not be in the new build.
    publish_game(kestro("1.6"));
    m = read_json(manifest);
    EXPECT_FALSE(m.contains("exe"));
    EXPECT_EQ(m["launcher"], "3.1.3");

    // Another game's manifest sits at its own path.
    GameRelease varnik = kestro("0.9.1");
    varnik.id = "varnik";
    Published other = publish_game(varnik);
    EXPECT_EQ(other.manifest, site / "launcher" / "varnik.json");
    ASSERT_EQ(other.warnings.size(), 1u) << "the build holds no ZumbraVarnik.exe";
    EXPECT_NE(other.warnings[0].find("ZumbraVarnik.exe"), std::string::npos);
}

TEST_F(Publishing, ALauncherReleaseSetsItsFieldsAndKeepsTheGames) {
    // No manifest yet: the launcher fields alone, and a warning that they wait for a build.
    write_mode(temp.path / "zumbra-launcher", "launcher program", 0700);
    Published first = publish_launcher({"3.1.3", temp.path / "zumbra-launcher", site, kBase});
    EXPECT_EQ(first.warnings.size(), 1u);
    EXPECT_EQ(read_json(manifest),
              json({{"id", "kestro"},
                    {"launcher", "3.1.3"},
                    {"launcher_url", kBase + "/builds/zumbra-launcher-3.1.3.zip"},
                    {"launcher_sha256", first.sha256}}));
    std::vector<Entry> entries = zip_entries(first.archive);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "zumbra-launcher");
    EXPECT_EQ(entries[0].mode, 0755u);
    EXPECT_EQ(entries[0].data, "launcher program");

    Published game = publish_game(kestro("1.4.3"));
    // A Windows program goes in under the Windows name; a ready release goes as it is.
    write_file(temp.path / "Launcher.EXE", "MZ windows launcher");
    Published windows = publish_launcher({"3.1.4", temp.path / "Launcher.EXE", site, kBase});
    EXPECT_EQ(zip_entries(windows.archive)[0].name, "ZumbraLauncher.exe");
    Published ready = publish_launcher({"3.1.5", windows.archive, site, kBase});
    EXPECT_EQ(read_file(ready.archive), read_file(windows.archive));
    EXPECT_TRUE(ready.warnings.empty());

    json m = read_json(manifest);
    EXPECT_EQ(m["game"], "1.4.3");
    EXPECT_EQ(m["sha256"], game.sha256);
    EXPECT_EQ(m["launcher"], "3.1.5");
    EXPECT_EQ(m["launcher_url"], kBase + "/builds/zumbra-launcher-3.1.5.zip");
    EXPECT_EQ(m["launcher_sha256"], file_hash_text(windows.archive));

    // A ZIP without the launcher's name in it is no release.
    const std::string before = read_file(manifest);
    EXPECT_THROW(publish_launcher({"3.1.6", game.archive, site, kBase}), PublishError);
    EXPECT_EQ(read_file(manifest), before);
    EXPECT_FALSE(fs::exists(site / "builds" / "zumbra-launcher-3.1.6.zip"));
}

TEST_F(Publishing, AManifestThatIsNotAJsonObjectIsLeftAlone) {
    for (const char* text : {"{not json", "[1, 2]"}) {
        SCOPED_TRACE(text);
        write_file(manifest, text);
        EXPECT_THROW(publish_game(kestro("1.4.3")), PublishError);
        EXPECT_THROW(publish_launcher({"3.1.3", build / "ZumbraKestro.exe", site, kBase}),
                     PublishError);
        EXPECT_EQ(read_file(manifest), text);
        EXPECT_FALSE(fs::exists(site / "builds")) << "no archive either";
    }
}

// ---- patch notes
// ---------------------------------------------------------------------------------

NewsEntry entry(const std::string& title, const std::string& date = "2026-12-17") {
    return {title, date, "Open Beta 1.4.3", "/updates/1.4.3", "https://cdn.example.test/a.png"};
}

TEST_F(Publishing, NewsEntriesGoInFrontOfTheFeed) {
    fs::path feed = add_news(site, "olumbra", entry("first"));
    EXPECT_EQ(feed, site / "launcher" / "olumbra_news.json");
    add_news(site, "olumbra", entry("second"));
    json document = read_json(feed);
    ASSERT_EQ(document.size(), 2u);
    EXPECT_EQ(document[0]["title"], "second");
    EXPECT_EQ(document[1]["title"], "first");
    EXPECT_EQ(document[0], json({{"title", "second"},
                                 {"date", "2026-12-17"},
                                 {"v", "Open Beta 1.4.3"},
                                 {"url", "/updates/1.4.3"},
                                 {"image", "https://cdn.example.test/a.png"}}));
    EXPECT_FALSE(fs::exists(site / "launcher" / "news.json")) << "the first game's feed";
}

json entry_object(const std::string& title) {
    return {{"title", title},
            {"date", "2026-1-2"},
            {"v", "Test 0.3.2"},
            {"url", "/updates/"},
            {"image", "/news/img/a.png"}};
}

TEST_F(Publishing, AFeedIsReplacedOnlyByAValidOne) {
    add_news(site, "kestro", entry("kept"));
    const fs::path feed = site / "launcher" / "news.json";
    const std::string before = read_file(feed);

    json without_date = entry_object("b");
    without_date.erase("date");
    json number_title = entry_object("c");
    number_title["title"] = 3;
    json bad_date = entry_object("d");
    bad_date["date"] = "17 December";
    struct Case {
        const char* what;
        json feed;
    };
    const Case cases[] = {
        {"an object", entry_object("a")},
        {"an entry that is a text", json::array({entry_object("a"), "b"})},
        {"a missing key", json::array({entry_object("a"), without_date})},
        {"a number for a text", json::array({number_title})},
        {"a date in words", json::array({bad_date})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_THROW(replace_news(site, "kestro", c.feed), PublishError);
        EXPECT_EQ(read_file(feed), before);
    }

    const json good = json::array({entry_object("new"), entry_object("old")});
    replace_news(site, "kestro", good);
    EXPECT_EQ(read_json(feed), good);

    // A feed the tool can't read isn't added to: its entries would be lost.
    write_file(feed, "{\"not\": \"a feed\"}");
    EXPECT_THROW(add_news(site, "kestro", entry("lost?")), PublishError);
    EXPECT_EQ(read_file(feed), "{\"not\": \"a feed\"}");
}

TEST_F(Publishing, APictureIsCopiedUnderANameFromItsBytes) {
    const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "rest of a picture";
    write_file(temp.path / "shot.png", png);
    // An entry that is refused copies nothing.
    EXPECT_THROW(add_news(site, "kestro", entry("bad date", "yesterday"), temp.path / "shot.png"),
                 PublishError);
    EXPECT_FALSE(fs::exists(site));

    add_news(site, "kestro", entry("winter"), temp.path / "shot.png");
    const std::string path =
        "/news/img/" + file_hash_text(temp.path / "shot.png").substr(0, 16) + ".png";
    EXPECT_EQ(read_json(site / "launcher" / "news.json")[0]["image"], path);
    EXPECT_EQ(read_file(site / path.substr(1)), png);
    EXPECT_EQ(copy_news_image(site, temp.path / "shot.png"), path) << "the same picture again";

    write_file(temp.path / "notes.txt", "not a picture");
    EXPECT_THROW(copy_news_image(site, temp.path / "notes.txt"), PublishError);
}

// ---- the program -----------------------------------------------------------------------------

std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

struct ToolRun {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs zumbra-publish with the arguments, after `prefix` (a shell command that execs it).
ToolRun run_publish(const TempDir& temp, const std::vector<std::string>& args,
                    const std::string& prefix = "") {
    std::string command = prefix + quoted(build_paths::publish_exe);
    for (const std::string& arg : args) command += " " + quoted(arg);
    const fs::path err = temp.path / "stderr.txt";
    testing::ShellRun shell = testing::run_shell(command + " 2>" + quoted(err.string()));
    return {shell.status, shell.out, read_file(err)};
}

TEST_F(Publishing, BadArgumentsGiveTheUsageAndStatusTwo) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"upload"},
        {"game", "--id", "kestro", "--version", "1.0", "--from", build.string(), "--site",
         site.string()},
        {"game", "--id", "kestro", "--id", "varnik"},
        {"game", "--colour", "red"},
        {"launcher", "--version"},
        {"news", "--id", "kestro", "--site", site.string()},
        {"news", "--id", "kestro", "--site", site.string(), "--add", "--from", "feed.json"},
        {"news", "--id", "kestro", "--site", site.string(), "--add", "--title", "t", "--version",
         "1", "--url", "/u"},
    };
    for (const auto& args : cases) {
        std::string line;
        for (const auto& a : args) line += a + " ";
        SCOPED_TRACE(line);
        ToolRun run = run_publish(temp, args);
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find("usage:"), std::string::npos) << run.err;
        EXPECT_FALSE(fs::exists(site));
    }
}

TEST_F(Publishing, TheProgramRefusesWithStatusOneAndWarnsWithStatusZero) {
    std::vector<std::string> game = {"game",        "--version",    "1.0",
                                     "--from",      build.string(), "--site",
                                     site.string(), "--base-url",   kBase};
    std::vector<std::string> unknown = game;
    unknown.insert(unknown.end(), {"--id", "Kestro"});
    ToolRun refused = run_publish(temp, unknown);
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("unknown game id \"Kestro\""), std::string::npos) << refused.err;

    std::vector<std::string> other_exe = game;
    other_exe.insert(other_exe.end(), {"--id", "kestro", "--exe", "bin/Kestro"});
    ToolRun warned = run_publish(temp, other_exe);
    EXPECT_EQ(warned.status, 0) << warned.err;
    EXPECT_NE(warned.err.find("warning: the build holds no \"bin/Kestro\""), std::string::npos)
        << warned.err;
    EXPECT_NE(warned.out.find(kBase + "/builds/kestro-1.0.zip"), std::string::npos);
    EXPECT_EQ(read_json(manifest)["exe"], "bin/Kestro");

    ToolRun news = run_publish(
        temp, {"news", "--id", "kestro", "--site", site.string(), "--add", "--title", "Winter",
               "--version", "12.0", "--url", "/u/12", "--image", "/i.png", "--date", "2026-12-17"});
    EXPECT_EQ(news.status, 0) << news.err;
    EXPECT_EQ(read_json(site / "launcher" / "news.json")[0]["v"], "Prototype 12.0")
        << "the version as the launcher shows it";
}

// A failure part way leaves what was published before: the manifest's folder read-only (a bind
// mount in a mount namespace of the run's own), then a file size limit that stops the archive.
TEST_F(Publishing, AFailedPublishLeavesTheSiteAsItWas) {
    publish_game(kestro("1.0"));
    const std::string before = read_file(manifest);
    const std::vector<std::string> before_files = files_below(site);
    const std::vector<std::string> next = {"game",        "--id",       "kestro",       "--version",
                                           "1.1",         "--from",     build.string(), "--site",
                                           site.string(), "--base-url", kBase};

    const std::string folder = quoted((site / "launcher").string());
    if (testing::run_shell("unshare -m true 2>/dev/null").status == 0) {
        ToolRun read_only =
            run_publish(temp, next,
                        "unshare -m sh -c 'mount --bind -o ro \"$0\" \"$0\" && exec "
                        "\"$@\"' " +
                            folder + " ");
        EXPECT_EQ(read_only.status, 1) << read_only.err;
        EXPECT_EQ(read_file(manifest), before);
        EXPECT_EQ(files_below(site), before_files) << "the new archive went again";
    } else {
        ADD_FAILURE() << "no mount namespace: the read-only case didn't run";
    }

    write_file(build / "data" / "noise.bin", random_bytes(256 << 10));
    ToolRun limited = run_publish(temp, next, "ulimit -f 64; exec ");
    EXPECT_EQ(limited.status, 1) << limited.err;
    EXPECT_EQ(read_file(manifest), before);
    EXPECT_EQ(files_below(site), before_files) << "no part of an archive stays";
}

}  // namespace
}  // namespace zumbra::publish

namespace zumbra::publish {
namespace {

// A manifest published or re-signed with --sign-key comes with a signature over its exact
// bytes that the launcher's check takes, its expiry the asked number of days after signed_at;
// the private key is never printed.
TEST_F(Publishing, SigningWritesAManifestTheLauncherVerifies) {
    const std::string keys = testing::signing_keys_dir();
    const std::string key = keys + "/test-ed25519.pem";
    const std::vector<std::uint8_t> public_key =
        *base64_decode(trim_ascii(read_file(keys + "/test-ed25519.pub.b64")));
    const fs::path signature = site / "launcher" / "latest.json.sig";
    auto verified = [&]() -> std::optional<Manifest> {
        json document = read_json(manifest);
        if (!document.contains("signed_at")) return std::nullopt;
        return read_signed_manifest(read_file(manifest), read_file(signature), public_key,
                                    document["signed_at"].get<std::int64_t>());
    };
    const std::string secret = read_file(key);
    const std::string secret_line = secret.substr(secret.find('\n') + 1, 40);

    ToolRun unsigned_run =
        run_publish(temp, {"game", "--id", "kestro", "--version", "1.0", "--from", build.string(),
                           "--site", site.string(), "--base-url", kBase});
    ASSERT_EQ(unsigned_run.status, 0) << unsigned_run.err;
    EXPECT_FALSE(fs::exists(signature));

    ToolRun signed_run = run_publish(
        temp, {"game", "--id", "kestro", "--version", "1.1", "--from", build.string(), "--site",
               site.string(), "--base-url", kBase, "--sign-key", key, "--expires-days", "2"});
    ASSERT_EQ(signed_run.status, 0) << signed_run.err;
    std::optional<Manifest> game = verified();
    ASSERT_TRUE(game) << read_file(manifest);
    EXPECT_EQ(game->game, "1.1");
    EXPECT_EQ(read_json(manifest)["expires"], *game->signed_at + 2 * 86400);

    ToolRun launcher_run = run_publish(
        temp, {"launcher", "--version", "3.2.0", "--from", (build / "ZumbraKestro.exe").string(),
               "--site", site.string(), "--base-url", kBase, "--sign-key", key});
    ASSERT_EQ(launcher_run.status, 0) << launcher_run.err;
    std::optional<Manifest> both = verified();
    ASSERT_TRUE(both);
    EXPECT_EQ(both->launcher, "3.2.0");
    EXPECT_EQ(both->game, "1.1");
    EXPECT_EQ(read_json(manifest)["expires"], *both->signed_at + 30 * 86400) << "30 days";

    // A manifest edited by hand (or about to expire) is signed again as it is.
    json edited = read_json(manifest);
    edited["expires"] = 1;
    edited["note"] = "by hand";
    write_file(manifest, edited.dump());
    EXPECT_FALSE(verified());
    ToolRun resigned =
        run_publish(temp, {"sign", "--id", "kestro", "--site", site.string(), "--sign-key", key});
    ASSERT_EQ(resigned.status, 0) << resigned.err;
    ASSERT_TRUE(verified());
    EXPECT_EQ(read_json(manifest)["note"], "by hand");
    EXPECT_GT(read_json(manifest)["expires"].get<std::int64_t>(), 1);

    for (const ToolRun* run : {&unsigned_run, &signed_run, &launcher_run, &resigned}) {
        EXPECT_EQ(run->out.find(secret_line), std::string::npos);
        EXPECT_EQ(run->err.find(secret_line), std::string::npos);
        EXPECT_EQ(run->out.find("PRIVATE"), std::string::npos);
    }
}

TEST_F(Publishing, SigningRefusesWhatItCantDo) {
    const std::string key = testing::signing_keys_dir() + "/test-ed25519.pem";
    write_file(temp.path / "not-a-key.pem", "-----BEGIN PRIVATE KEY-----\nxx\n");
    const std::vector<std::string> game = {"game",        "--id",       "kestro",       "--version",
                                           "1.0",         "--from",     build.string(), "--site",
                                           site.string(), "--base-url", kBase};
    auto with = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = game;
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    };
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
    };
    const Case cases[] = {
        {"days without a key", with({"--expires-days", "3"}), 2},
        {"no days", with({"--sign-key", key, "--expires-days", "0"}), 2},
        {"days not a number", with({"--sign-key", key, "--expires-days", "3d"}), 2},
        {"sign without a key", {"sign", "--id", "kestro", "--site", site.string()}, 2},
        {"not a key", with({"--sign-key", (temp.path / "not-a-key.pem").string()}), 1},
        {"no key file", with({"--sign-key", (temp.path / "none.pem").string()}), 1},
        {"nothing to sign",
         {"sign", "--id", "kestro", "--site", site.string(), "--sign-key", key},
         1},
    };
    for (const Case& c : cases) {
        ToolRun run = run_publish(temp, c.args);
        EXPECT_EQ(run.status, c.status) << c.name << ": " << run.err;
        EXPECT_FALSE(fs::exists(manifest)) << c.name;
    }
}

const std::string kKey = testing::signing_keys_dir() + "/test-ed25519.pem";

std::vector<std::uint8_t> test_public_key() {
    return *base64_decode(
        trim_ascii(read_file(testing::signing_keys_dir() + "/test-ed25519.pub.b64")));
}

// What is wrong with a site, one line each: a manifest that isn't JSON, one that names an
// archive that isn't there with its digest, a ".sig" that doesn't verify the manifest beside it.
std::vector<std::string> site_problems(const fs::path& site) {
    std::vector<std::string> problems;
    const fs::path folder = site / "launcher";
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = path_text(entry.path().filename());
        if (!name.ends_with(".json") || name.find("news") != std::string::npos) continue;
        const std::string bytes = read_file(entry.path());
        std::optional<json> document = parse_json(bytes);
        if (!document || !document->is_object()) {
            problems.push_back(name + ": not a JSON object");
            continue;
        }
        for (auto [url, digest] :
             {std::pair{"url", "sha256"}, std::pair{"launcher_url", "launcher_sha256"}}) {
            if (!document->contains(url)) continue;
            const std::string text = (*document)[url];
            const fs::path archive = site / "builds" / text.substr(text.rfind('/') + 1);
            if (!fs::exists(archive) || file_hash_text(archive) != (*document)[digest])
                problems.push_back(name + ": names " + text + ", which isn't there");
        }
        // The index the manifest names is there with its bytes, and so is every pack it names.
        if (document->contains("index")) {
            const std::string text = (*document)["index"];
            const fs::path index_file =
                site / "builds" / "indexes" / text.substr(text.rfind('/') + 1);
            const std::string index_bytes = fs::exists(index_file) ? read_file(index_file) : "";
            std::optional<BuildIndex> index = read_index_file(
                {reinterpret_cast<const std::uint8_t*>(index_bytes.data()), index_bytes.size()});
            if (!index || file_hash_text(index_file) != (*document)["index_sha256"])
                problems.push_back(name + ": names " + text + ", which isn't there");
            for (const IndexPack& pack : index ? index->packs : std::vector<IndexPack>{})
                if (!fs::exists(site / "builds" / "packs" / (hex_lower(pack.digest) + ".pack")))
                    problems.push_back(name + ": its index names a pack that isn't there");
        }
        const fs::path signature = fs::path(entry.path()) += ".sig";
        if (fs::exists(signature) &&
            !read_signed_manifest(bytes, read_file(signature), test_public_key(),
                                  document->value("signed_at", std::int64_t{0})))
            problems.push_back(name + ": its .sig is not over these bytes");
    }
    return problems;
}

bool is_temporary(const std::string& name) {
    std::string file = path_text(fs::path(name).filename());
    return file.starts_with(".") && file.find(".tmp") != std::string::npos;
}

// Publishing with the N-th call of each system call that changes the site failing (strace's
// fault injection), for every N the run makes: it ends refused (1) or done (0), and the site is
// consistent after each. A run that failed before its manifest went in leaves the files as they
// were; one that failed after it (the folder's sync) says so and keeps the archive it names.
TEST_F(Publishing, AFailureAtAnyStepLeavesTheSiteConsistent) {
    if (testing::run_shell("strace -qq -o /dev/null true 2>/dev/null").status != 0)
        GTEST_SKIP() << "strace is not installed or can't trace here";
    auto game = [&](const std::string& id, const std::string& version, bool signing) {
        std::vector<std::string> args = {
            "game",   "--id",        id,           "--version", version, "--from", build.string(),
            "--site", site.string(), "--base-url", kBase};
        if (signing) args.insert(args.end(), {"--sign-key", kKey});
        return args;
    };
    write_mode(temp.path / "zumbra-launcher", "launcher program", 0700);
    for (const auto& args :
         {game("kestro", "1.0", true), game("varnik", "0.1", false),
          std::vector<std::string>{"launcher", "--version", "3.2.0", "--from",
                                   (temp.path / "zumbra-launcher").string(), "--site",
                                   site.string(), "--base-url", kBase, "--sign-key", kKey}})
        ASSERT_EQ(run_publish(temp, args).status, 0);
    const fs::path baseline = temp.path / "baseline";
    fs::copy(site, baseline, fs::copy_options::recursive);
    const std::vector<std::string> baseline_files = files_below(baseline);

    const std::vector<std::string> scenarios[] = {game("kestro", "1.1", true),
                                                  game("varnik", "0.2", false)};
    // What writes, names, removes or syncs files, and the lock.
    const char* const calls[] = {"write",  "fsync",    "fchmod", "rename", "link",
                                 "unlink", "unlinkat", "mkdir",  "flock"};
    const fs::path log = temp.path / "strace.txt";
    int failures = 0;
    for (const auto& args : scenarios) {
        const fs::path changed =
            site / "launcher" / (args[2] == "kestro" ? "latest.json" : "varnik.json");
        for (const char* call : calls) {
            for (int n = 1;; ++n) {
                SCOPED_TRACE(args[2] + ": " + call + " #" + std::to_string(n));
                fs::remove_all(site);
                fs::copy(baseline, site, fs::copy_options::recursive);
                // LeakSanitizer can't run under a tracer: a sanitizer build would fail at exit.
                ToolRun run = run_publish(temp, args,
                                          "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}"
                                          "detect_leaks=0\" strace -qq -f -o " +
                                              quoted(log.string()) + " -e trace=" + call +
                                              " -e inject=" + call +
                                              ":error=EIO:when=" + std::to_string(n) + " ");
                if (read_file(log).find("INJECTED") == std::string::npos) {
                    EXPECT_EQ(run.status, 0) << "nothing failed: " << run.err;
                    break;
                }
                EXPECT_TRUE(run.status == 0 || run.status == 1) << run.status << run.err;
                EXPECT_EQ(site_problems(site), std::vector<std::string>{}) << run.err;
                const bool committed =
                    read_file(changed) != read_file(baseline / changed.lexically_relative(site));
                std::vector<std::string> left = files_below(site);
                // A temporary file whose deletion failed stays; nothing ever reads it.
                if (std::string_view(call).starts_with("unlink")) std::erase_if(left, is_temporary);
                if (run.status != 0) ++failures;
                if (run.status != 0 && !committed) {
                    EXPECT_EQ(left, baseline_files) << run.err;
                } else if (run.status != 0) {
                    EXPECT_NE(run.err.find("is in place"), std::string::npos) << run.err;
                }
            }
        }
    }
    EXPECT_GT(failures, 20) << "the injected failures reached the tool";
}

// A signer whose clock is not past the manifest it replaces signs one second after that one (a
// launcher refuses an older manifest and takes the same time again, so the replaced one could
// come back), and says so; expires counts from the time it signs at.
TEST_F(Publishing, SignedAtNeverGoesBackAndTheRunSaysSo) {
    struct Case {
        const char* name;
        std::optional<std::int64_t> before;  // signed_at of the manifest replaced
        std::int64_t clock;
        std::int64_t signed_at;
        const char* said;  // in a warning; nullptr: no warning
    };
    const Case cases[] = {
        {"nothing replaced", std::nullopt, 5000, 5000, nullptr},
        {"a clock past it", 4999, 5000, 5000, nullptr},
        {"the same second", 5000, 5000, 5001, "signed_at is 5001"},
        {"a clock a day behind", 91400, 5000, 91401, "check the clock"},
    };
    const tools::SigningKey key = tools::load_signing_key(kKey);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(site);
        if (c.before)
            write_file(
                manifest,
                json({{"id", "kestro"}, {"game", "1"}, {"url", "u"}, {"signed_at", *c.before}})
                    .dump());
        GameRelease release = kestro("1.1");
        release.signing = Signing{key, c.clock, 2};
        Published published = publish_game(release);
        EXPECT_EQ(read_json(manifest)["signed_at"], c.signed_at);
        EXPECT_EQ(read_json(manifest)["expires"], c.signed_at + 2 * 86400);
        std::string warnings;
        for (const std::string& warning : published.warnings) warnings += warning + "\n";
        if (c.said)
            EXPECT_NE(warnings.find(c.said), std::string::npos) << warnings;
        else
            EXPECT_EQ(warnings, "");
    }
}

// Publishes into one site take turns: while the site's lock is held, runs wait, say so and
// change nothing; a game, another game and a launcher release started together all end up in
// the manifests, none losing what another wrote.
TEST_F(Publishing, PublishesIntoOneSiteTakeTurns) {
    publish_game(kestro("1.0"));
    const std::string before = read_file(manifest);
    const int held = ::open((site / ".zumbra-publish.lock").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    write_mode(temp.path / "zumbra-launcher", "launcher program", 0700);
    const std::vector<std::vector<std::string>> runs = {
        {"game", "--id", "kestro", "--version", "1.1", "--from", build.string(), "--site",
         site.string(), "--base-url", kBase},
        {"game", "--id", "varnik", "--version", "0.2", "--from", build.string(), "--site",
         site.string(), "--base-url", kBase},
        {"launcher", "--version", "3.2.0", "--from", (temp.path / "zumbra-launcher").string(),
         "--site", site.string(), "--base-url", kBase},
    };
    auto err_of = [&](std::size_t i) { return temp.path / ("err" + std::to_string(i)); };
    auto status_of = [&](std::size_t i) { return temp.path / ("status" + std::to_string(i)); };
    for (std::size_t i = 0; i < runs.size(); ++i) {
        std::string command = quoted(build_paths::publish_exe);
        for (const std::string& arg : runs[i]) command += " " + quoted(arg);
        testing::run_shell("(" + command + " >/dev/null 2>" + quoted(err_of(i).string()) +
                           "; echo $? >" + quoted(status_of(i).string()) +
                           ") </dev/null >/dev/null 2>&1 &");
    }
    auto all = [&](auto done) {
        for (int tries = 0; tries < 600; ++tries) {
            bool every = true;
            for (std::size_t i = 0; i < runs.size(); ++i) every = every && done(i);
            if (every) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    };
    EXPECT_TRUE(all([&](std::size_t i) {
        return read_file(err_of(i)).find("waiting for another publish") != std::string::npos;
    }));
    EXPECT_EQ(read_file(manifest), before);
    EXPECT_FALSE(fs::exists(site / "launcher" / "varnik.json"));
    ::close(held);

    ASSERT_TRUE(all([&](std::size_t i) { return read_file(status_of(i)).ends_with("\n"); }));
    for (std::size_t i = 0; i < runs.size(); ++i)
        EXPECT_EQ(read_file(status_of(i)), "0\n") << read_file(err_of(i));
    const json first = read_json(manifest);
    EXPECT_EQ(first["game"], "1.1");
    EXPECT_EQ(first["launcher"], "3.2.0");
    EXPECT_EQ(read_json(site / "launcher" / "varnik.json")["game"], "0.2");
    EXPECT_EQ(site_problems(site), std::vector<std::string>{});
}

// Publishing that would leave a signature over other bytes, or one game's manifest under another
// game's name, is refused before anything is written: without a key over a signed manifest, and
// over a manifest that names another game. sign names the game in a manifest made before games
// were named.
TEST_F(Publishing, NeitherASignedManifestNorAnotherGamesIsPublishedOver) {
    const Signing signing{tools::load_signing_key(kKey), 5000, 30};
    GameRelease first = kestro("1.0");
    first.signing = signing;
    publish_game(first);
    const std::vector<std::string> files = files_below(site);
    const std::string before = read_file(manifest);
    write_mode(temp.path / "zumbra-launcher", "launcher program", 0700);
    EXPECT_THROW(publish_game(kestro("1.1")), PublishError);
    EXPECT_THROW(publish_launcher({"3.2.0", temp.path / "zumbra-launcher", site, kBase}),
                 PublishError);
    EXPECT_EQ(read_file(manifest), before);
    EXPECT_EQ(files_below(site), files) << "no archive either";

    fs::remove(fs::path(manifest) += ".sig");
    const std::string varniks = json({{"id", "varnik"}, {"game", "1"}, {"url", "u"}}).dump();
    write_file(manifest, varniks);
    EXPECT_THROW(publish_game(kestro("1.1")), PublishError);
    EXPECT_THROW(sign_manifest(site, "kestro", signing), PublishError);
    EXPECT_EQ(read_file(manifest), varniks);

    write_file(manifest, json({{"game", "1"}, {"url", "u"}}).dump());
    sign_manifest(site, "kestro", signing);
    EXPECT_EQ(read_json(manifest)["id"], "kestro");
    EXPECT_TRUE(read_signed_manifest(read_file(manifest), read_file(fs::path(manifest) += ".sig"),
                                     test_public_key(), 5000));
}

}  // namespace
}  // namespace zumbra::publish
