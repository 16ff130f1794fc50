// The publishing tool: deterministic archives that keep the files' modes, names the launcher's
// unpacker would skip refused, manifests rewritten whole with the launcher's fields kept,
// patch-note feeds newest first and validated, and failures that leave the site as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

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

    EXPECT_EQ(read_json(manifest), json({{"id", "kestro"},
                                         {"game", "1.4.3"},
                                         {"url", kBase + "/builds/kestro-1.4.3.zip"},
                                         {"sha256", first.sha256},
                                         {"size", fs::file_size(first.archive)}}));
}

TEST_F(Publishing, AVersionIsPublishedAgainOnlyWithTheSameBytes) {
    publish_game(kestro("1.4.3"));
    const std::string archive = read_file(site / "builds" / "kestro-1.4.3.zip");
    const std::string before = read_file(manifest);
    EXPECT_NO_THROW(publish_game(kestro("1.4.3")));
    EXPECT_EQ(read_file(manifest), before);

    write_file(build / "data" / "b.txt", "changed");
    EXPECT_THROW(publish_game(kestro("1.4.3")), PublishError);
    EXPECT_EQ(read_file(site / "builds" / "kestro-1.4.3.zip"), archive);
    EXPECT_EQ(read_file(manifest), before);
    EXPECT_EQ(files_below(site),
              (std::vector<std::string>{".zumbra-publish.lock", "builds/kestro-1.4.3.zip",
                                        "launcher/latest.json"}))
        << "no temporary file stays";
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

}  // namespace
}  // namespace zumbra::publish
