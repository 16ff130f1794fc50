/*
 * Drives the dev server as a running process over loopback HTTP and checks what it publishes, how
 * its faults distort answers, what it logs and which start-up options it refuses. The
 * DevServerTest tests share one server and reset it before each test; tests that need other
 * options or a server's whole life start their own. A typical check sends a control call, reads
 * the manifest, turns its URL into a path with path_of, fetches the archive and compares it
 * through sha256 and read_zip_entry. The start-up tests run the binary through run_devserver
 * instead, because there the process is expected to exit.
 */
#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <poll.h>
#include <spawn.h>
#include <stb_image.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <ctime>
#include <optional>
#include <thread>

#include "core/platform/platform.h"
#include "core/text/base64.h"
#include "core/text/path_text.h"
#include "main/update/manifest.h"
#include "support/build_paths.h"
#include "support/devserver.h"
#include "support/signing_keys.h"
#include "support/temp_dir.h"

extern char** environ;

namespace zumbra::testing {
namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// Gives 64 lowercase hex digits, the form the manifests use, so the results compare as plain text.
// The size is passed along, so zero bytes inside an archive are hashed like others.
std::string sha256(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        static constexpr char digits[] = "0123456789abcdef";
        // The high half of the byte comes first: 0x4f gives 4 and then f.
        hex += digits[digest[i] >> 4];
        hex += digits[digest[i] & 15];
    }
    return hex;
}

// Thirty seconds is ample for slow answers; tests that want a time-out to strike build their own
// client with one second.
httplib::Client client(const DevServer& server) {
    httplib::Client c("127.0.0.1", server.port);
    c.set_read_timeout(30, 0);
    return c;
}

// Throws on a failed connection and on any status but 200, so callers can use the body unchecked.
// Tests that expect an error status call the client directly.
std::string get_body(const DevServer& server, const std::string& path) {
    auto result = client(server).Get(path.c_str());
    if (!result || result->status != 200) throw std::runtime_error("GET " + path + " failed");
    return result->body;
}

Json get_json(const DevServer& server, const std::string& path) {
    return Json::parse(get_body(server, path));
}

// The path part of an absolute URL on the service.
std::string path_of(const DevServer& server, const std::string& url) {
    // Searching backwards from position 0 can match only at the very start, so a result of 0 means
    // the URL begins with the service's address.
    EXPECT_EQ(url.rfind(server.base_url() + "/", 0), 0u) << url;
    return url.substr(server.base_url().size());
}

struct ZipFile {
    std::string bytes;
    // The system that made the entry decides how attributes are read; for Unix the file mode sits
    // in the upper 16 bits.
    std::uint8_t opsys = 0;
    std::uint32_t attributes = 0;
};

// Reads one entry out of an archive held in memory; nullopt when it isn't there.
std::optional<ZipFile> read_zip_entry(const std::string& archive_bytes, const std::string& name) {
    zip_error_t error;
    zip_error_init(&error);
    // The 0 leaves the buffer with the caller. The source reads straight from archive_bytes, which
    // outlives the archive since both are done with when this function returns.
    zip_source_t* source =
        zip_source_buffer_create(archive_bytes.data(), archive_bytes.size(), 0, &error);
    // The consistency check makes an archive with a damaged directory fail to open, so it ends as
    // nullopt just like an absent entry.
    zip_t* archive =
        source ? zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error) : nullptr;
    zip_error_fini(&error);
    if (!archive) {
        // An opened archive owns its source, but after a failed open the source still belongs to
        // this function.
        if (source) zip_source_free(source);
        return std::nullopt;
    }
    std::optional<ZipFile> found;
    // The index is negative when the name isn't there, so it is tested before it is used.
    zip_int64_t index = zip_name_locate(archive, name.c_str(), 0);
    zip_stat_t stat;
    if (index >= 0 && zip_stat_index(archive, index, 0, &stat) == 0) {
        ZipFile file;
        zip_file_get_external_attributes(archive, index, 0, &file.opsys, &file.attributes);
        file.bytes.resize(stat.size);
        zip_file_t* entry = zip_fopen_index(archive, index, 0);
        // Only a complete read counts: an entry that can't be opened, fails to unpack or comes up
        // short leaves found empty.
        if (entry &&
            zip_fread(entry, file.bytes.data(), stat.size) == static_cast<zip_int64_t>(stat.size))
            found = file;
        if (entry) zip_fclose(entry);
    }
    // Closes the archive without writing anything back and frees its source as well.
    zip_discard(archive);
    return found;
}

// Gives the date in the machine's own time zone, as the feeds are expected to do. For 40 days it
// goes back 40 * 24 * 60 * 60 = 3456000 seconds and prints the day it lands on.
std::string local_date_days_ago(int days) {
    std::time_t when = std::time(nullptr) - static_cast<std::time_t>(days) * 24 * 60 * 60;
    std::tm calendar{};
    localtime_r(&when, &calendar);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &calendar);
    return text;
}

// One fixture for the whole suite: each test starts from a reset service.
class DevServerTest : public ::testing::Test {
  protected:
    // Static because gtest creates a new fixture object for each test, while the server has to
    // last from the first test to the last.
    static void SetUpTestSuite() { server_ = new DevServer(); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    // Resetting before a test and not after it means that a test which stopped halfway can't spoil
    // the next one.
    void SetUp() override { server_->control("reset"); }
    const DevServer& server() const { return *server_; }

    static DevServer* server_;
};
DevServer* DevServerTest::server_ = nullptr;

// ---- what it publishes ---------------------------------------------------------------------

struct GameCase {
    const char* manifest;
    const char* version;
    const char* exe;
    // True for the kestro manifest alone, which also announces the launcher's version, URL and
    // digest.
    bool carries_launcher;
};

// Follows each manifest to its archive and checks size, digest, program, file mode and build text
// against what the manifest said.
TEST_F(DevServerTest, ManifestsDescribeTheBuildsTheyPointAt) {
    const GameCase cases[] = {
        {"/launcher/latest.json", "1.4.2", "ZumbraKestro.exe", true},
        {"/launcher/varnik.json", "0.9.0", "ZumbraVarnik.exe", false},
        {"/launcher/olumbra.json", "0.3.1", "ZumbraOlumbra.exe", false},
    };
    for (const GameCase& c : cases) {
        SCOPED_TRACE(c.manifest);
        // The query must not change the answer; the launcher's requests carry such a t value.
        Json manifest = get_json(server(), std::string(c.manifest) + "?t=12345");
        EXPECT_EQ(manifest["game"], c.version);
        EXPECT_EQ(manifest["exe"], c.exe);
        EXPECT_EQ(manifest.contains("launcher"), c.carries_launcher);
        if (c.carries_launcher) {
            // With no launcher release published, the version is still announced but the URL and
            // digest are empty strings.
            EXPECT_EQ(manifest["launcher"], "3.1.2");
            EXPECT_EQ(manifest["launcher_url"], "");
            EXPECT_EQ(manifest["launcher_sha256"], "");
        }
        // Asserted first because a size sent as text, or as a negative number, would make the
        // conversion below meaningless.
        ASSERT_TRUE(manifest["size"].is_number_unsigned());
        std::string archive = get_body(server(), path_of(server(), manifest["url"]));
        EXPECT_EQ(archive.size(), manifest["size"].get<std::size_t>());
        EXPECT_EQ(sha256(archive), manifest["sha256"]);

        auto exe = read_zip_entry(archive, c.exe);
        ASSERT_TRUE(exe);
        EXPECT_EQ(exe->opsys, ZIP_OPSYS_UNIX);
        // Shifting brings the Unix mode down, and the mask keeps the permission bits with setuid,
        // setgid and sticky. The result must be exactly 0755, so the unpacked game can be started.
        EXPECT_EQ((exe->attributes >> 16) & 07777, 0755u);
#ifdef ZUMBRA_TEST_HAS_DEMOGAME
        // Compared inside EXPECT_TRUE so that a mismatch doesn't print two whole binaries.
        EXPECT_TRUE(exe->bytes == read_file(build_paths::demogame_exe)) << "not the demo game";
#endif
        auto build = read_zip_entry(archive, "data/build.txt");
        ASSERT_TRUE(build);
        EXPECT_EQ(build->bytes, std::string(c.version) + "\n");
        EXPECT_TRUE(read_zip_entry(archive, "data/readme.txt"));
        EXPECT_FALSE(read_zip_entry(archive, "version.txt"));
    }
}

// The smallest file that passes for a Windows program: "MZ", the offset of the PE signature at
// 0x3c, the signature, and a tail of its own so a copy is told from another program.
std::string fake_windows_program() {
    // 0x40 bytes put the end of this header right where the signature is appended. Byte 0x3c holds
    // 0x40 and the three after it stay zero, which reads as offset 64 in little-endian order.
    std::string bytes(0x40, '\0');
    bytes[0] = 'M';
    bytes[1] = 'Z';
    bytes[0x3c] = 0x40;
    // The length is given because the text contains zero bytes; without it the string would stop
    // after "PE". The whole file is 64 + 4 + 17 = 85 bytes long.
    bytes += std::string("PE\0\0", 4) + "windows demo game";
    return bytes;
}

// Shows that one Windows program is packed for all three games, renamed to what each manifest
// calls it, and that a launcher release follows the same platform.
TEST(DevServerWindowsGames, BuildsCarryTheWindowsProgramUnderTheManifestsExeName) {
    // Declared before the server so that it is destroyed after it: the program file stays in place
    // for as long as the server runs.
    TempDir dir;
    const std::string program = fake_windows_program();
    write_file(dir.path / "ZumbraDemo.exe", program);
    DevServer windows_server(
        {"--game-platform", "windows", "--game-binary", (dir.path / "ZumbraDemo.exe").string()});
    const GameCase cases[] = {
        {"/launcher/latest.json", "1.4.2", "ZumbraKestro.exe", true},
        {"/launcher/varnik.json", "0.9.0", "ZumbraVarnik.exe", false},
        {"/launcher/olumbra.json", "0.3.1", "ZumbraOlumbra.exe", false},
    };
    for (const GameCase& c : cases) {
        SCOPED_TRACE(c.manifest);
        Json manifest = get_json(windows_server, c.manifest);
        EXPECT_EQ(manifest["exe"], c.exe);
        std::string archive = get_body(windows_server, path_of(windows_server, manifest["url"]));
        EXPECT_EQ(sha256(archive), manifest["sha256"]);
        auto exe = read_zip_entry(archive, c.exe);
        ASSERT_TRUE(exe);
        EXPECT_TRUE(exe->bytes == program) << "not the Windows program";
    }
    // Published builds carry it too.
    windows_server.control("publish", {{"game", "varnik"}, {"version", "0.9.1"}});
    Json manifest = get_json(windows_server, "/launcher/varnik.json");
    std::string archive = get_body(windows_server, path_of(windows_server, manifest["url"]));
    auto exe = read_zip_entry(archive, "ZumbraVarnik.exe");
    ASSERT_TRUE(exe);
    EXPECT_TRUE(exe->bytes == program);

    // A launcher release holds the Windows launcher's file name; the built-in launcher is this
    // machine's, so without --launcher-binary there is none to publish.
    EXPECT_THROW(windows_server.control("publish-launcher", {{"version", "3.1.3"}}),
                 std::runtime_error);
    // With a program named, the same call goes through, so the refusal above came from the absent
    // program.
    Json released = windows_server.control(
        "publish-launcher",
        {{"version", "3.1.3"}, {"program", path_text(dir.path / "ZumbraDemo.exe")}});
    std::string release =
        get_body(windows_server, path_of(windows_server, released["launcher_url"]));
    EXPECT_EQ(sha256(release), released["launcher_sha256"]);
    auto launcher = read_zip_entry(release, "ZumbraLauncher.exe");
    ASSERT_TRUE(launcher);
    EXPECT_TRUE(launcher->bytes == program);
    // The Linux name must not turn up in a Windows release, not even beside the right one.
    EXPECT_FALSE(read_zip_entry(release, "zumbra-launcher"));
}

TEST_F(DevServerTest, PublishingOffersTheNewBuildAndResetGoesBack) {
    Json before = get_json(server(), "/launcher/latest.json");
    Json published = server().control("publish", {{"game", "kestro"}, {"version", "1.5.0"}});
    Json after = get_json(server(), "/launcher/latest.json");
    // The control call answers with the manifest it has just put in place, which other tests rely
    // on to save a request.
    EXPECT_EQ(published, after);
    EXPECT_EQ(after["game"], "1.5.0");
    EXPECT_EQ(after["url"], server().base_url() + "/builds/kestro-1.5.0.zip");
    EXPECT_NE(after["sha256"], before["sha256"]);
    std::string archive = get_body(server(), path_of(server(), after["url"]));
    EXPECT_EQ(sha256(archive), after["sha256"]);
    EXPECT_EQ(read_zip_entry(archive, "data/build.txt")->bytes, "1.5.0\n");
    // A launcher that read the old manifest a moment ago can still fetch what it names.
    EXPECT_EQ(sha256(get_body(server(), path_of(server(), before["url"]))), before["sha256"]);

    server().control("reset");
    // The whole document is compared, so version, URL, size and digest all have to return to their
    // old values.
    EXPECT_EQ(get_json(server(), "/launcher/latest.json"), before);
}

TEST_F(DevServerTest, LauncherReleasesPackAProgramAndResetWithdrawsThem) {
    Json before = get_json(server(), "/launcher/latest.json");
    EXPECT_EQ(before["launcher_url"], "");
    EXPECT_EQ(before["launcher_sha256"], "");

    testing::TempDir dir;
    // A short script will do as the program, because the test only compares the bytes packed with
    // the bytes that come out.
    testing::write_file(dir.path / "program", "#!/bin/sh\necho new launcher\n");
    Json published = server().control(
        "publish-launcher", {{"version", "3.1.3"}, {"program", path_text(dir.path / "program")}});
    EXPECT_EQ(get_json(server(), "/launcher/latest.json"), published);
    EXPECT_EQ(published["launcher"], "3.1.3");
    // A launcher release changes only the launcher's part of the manifest that both share.
    EXPECT_EQ(published["game"], before["game"]) << "the game's build stays";
    EXPECT_EQ(published["launcher_url"], server().base_url() + "/builds/launcher-3.1.3.zip");
    std::string archive = get_body(server(), path_of(server(), published["launcher_url"]));
    EXPECT_EQ(sha256(archive), published["launcher_sha256"]);
    auto program = read_zip_entry(archive, "zumbra-launcher");
    ASSERT_TRUE(program);
    EXPECT_EQ(program->bytes, "#!/bin/sh\necho new launcher\n");
    EXPECT_EQ(program->opsys, ZIP_OPSYS_UNIX);
    EXPECT_EQ((program->attributes >> 16) & 0777, 0755u);

    // A given sha256 takes the place of the computed one, even when it is empty, which lets a test
    // announce a release without a digest.
    Json announced = server().control(
        "publish-launcher",
        {{"version", "3.1.4"}, {"program", path_text(dir.path / "program")}, {"sha256", ""}});
    EXPECT_EQ(announced["launcher_sha256"], "");
    // The refusals cover a version that climbs out of its folder, a relative path, a file that
    // doesn't exist, and an archive and a program given together.
    for (const Json& bad : {Json{{"version", "../x"}, {"program", path_text(dir.path / "program")}},
                            Json{{"version", "3.2"}, {"program", "relative"}},
                            Json{{"version", "3.2"}, {"program", path_text(dir.path / "missing")}},
                            Json{{"version", "3.2"},
                                 {"archive", path_text(dir.path / "program")},
                                 {"program", path_text(dir.path / "program")}}}) {
        SCOPED_TRACE(bad.dump());
        EXPECT_THROW(server().control("publish-launcher", bad), std::runtime_error);
    }

    server().control("reset");
    // Neither release may leave a trace, so both launcher_url and launcher_sha256 are empty again.
    EXPECT_EQ(get_json(server(), "/launcher/latest.json"), before);
}

TEST_F(DevServerTest, BuildsAnswerHeadAndSingleRanges) {
    Json manifest = get_json(server(), "/launcher/varnik.json");
    std::string path = path_of(server(), manifest["url"]);
    std::string whole = get_body(server(), path);
    auto c = client(server());

    auto head = c.Head(path.c_str());
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    // HEAD announces the size of the full build although it sends no body, so a client can learn
    // the size before it downloads.
    EXPECT_EQ(head->get_header_value("Content-Length"), std::to_string(whole.size()));
    EXPECT_EQ(head->get_header_value("Content-Type"), "application/zip");
    EXPECT_TRUE(head->body.empty());

    // Both ends of a range are included, so 100-199 is 100 bytes and equals substr(100, 100).
    // Content-Range gives the size of the whole file after the slash.
    auto part = c.Get(path.c_str(), {{"Range", "bytes=100-199"}});
    ASSERT_TRUE(part);
    EXPECT_EQ(part->status, 206);
    EXPECT_EQ(part->get_header_value("Content-Range"),
              "bytes 100-199/" + std::to_string(whole.size()));
    EXPECT_EQ(part->body, whole.substr(100, 100));

    // With the end left open, the range runs to the last byte. The build must be longer than 1000
    // bytes for this to ask for anything.
    auto tail = c.Get(path.c_str(), {{"Range", "bytes=1000-"}});
    ASSERT_TRUE(tail);
    EXPECT_EQ(tail->status, 206);
    EXPECT_EQ(tail->body, whole.substr(1000));
}

// Bytes no compressor can shrink, the same for the same seed.
std::string noise(std::size_t size, std::uint64_t seed) {
    std::string bytes(size, '\0');
    for (char& c : bytes) {
        // The multiplication is meant to wrap at 64 bits, which is well defined for unsigned
        // numbers. Each step depends only on the previous seed, so a test can repeat its bytes
        // exactly.
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        // Takes the top eight bits because the low bits of such a generator repeat after a short
        // cycle.
        c = static_cast<char>(seed >> 56);
    }
    return bytes;
}

// Checks that a build large enough to be read in pieces still agrees with its manifest, whether it
// is fetched whole, by HEAD or by range.
TEST_F(DevServerTest, PaddedBuildsAreServedWholeAndMatchTheirManifest) {
    Json published =
        server().control("publish", {{"game", "varnik"}, {"version", "0.9.5"}, {"padding_mb", 3}});
    EXPECT_EQ(get_json(server(), "/launcher/varnik.json"), published);
    std::string path = path_of(server(), published["url"]);
    std::string archive = get_body(server(), path);
    EXPECT_EQ(archive.size(), published["size"].get<std::size_t>());
    EXPECT_EQ(sha256(archive), published["sha256"]);
    auto padding = read_zip_entry(archive, "data/padding.bin");
    ASSERT_TRUE(padding);
    // 3u << 20 is 3 * 1048576 = 3145728 bytes. The archive has to be larger than that, which it
    // couldn't be if the padding had shrunk.
    EXPECT_EQ(padding->bytes.size(), 3u << 20);
    EXPECT_GT(archive.size(), 3u << 20) << "the padding must not compress";
    EXPECT_EQ(read_zip_entry(archive, "data/build.txt")->bytes, "0.9.5\n");
    EXPECT_TRUE(read_zip_entry(archive, "ZumbraVarnik.exe"));
    // Publishing the same again gives the same bytes.
    EXPECT_EQ(
        server().control("publish",
                         {{"game", "varnik"}, {"version", "0.9.5"}, {"padding_mb", 3}})["sha256"],
        published["sha256"]);

    auto c = client(server());
    auto head = c.Head(path.c_str());
    ASSERT_TRUE(head);
    EXPECT_EQ(head->get_header_value("Content-Length"), std::to_string(archive.size()));
    EXPECT_TRUE(head->body.empty());
    struct RangeCase {
        const char* range;
        // The expected slice as substr takes it: a start and a count, where the header gives a
        // first and a last byte.
        std::size_t from;
        std::size_t length;
    };
    // The middle range holds 1310729 - 1048570 + 1 = 262160 bytes. It starts 6 bytes before 1 MiB
    // (1048576) and ends 9 bytes past 1310720, so it crosses both of those boundaries.
    const RangeCase ranges[] = {
        {"bytes=0-9", 0, 10},
        {"bytes=1048570-1310729", 1048570, 262160},  // across pieces read from disk
        {"bytes=3000000-", 3000000, archive.size() - 3000000},
    };
    for (const RangeCase& r : ranges) {
        SCOPED_TRACE(r.range);
        auto slice = c.Get(path.c_str(), {{"Range", r.range}});
        ASSERT_TRUE(slice);
        EXPECT_EQ(slice->status, 206);
        EXPECT_TRUE(slice->body == archive.substr(r.from, r.length));
    }
}

TEST_F(DevServerTest, PublishedArchiveFilesAreServedByteForByte) {
    TempDir dir;
    // The content is noise and not a zip, so its acceptance shows that a given archive is passed
    // on without being opened.
    const std::string bytes = noise(700000, 7);
    write_file(dir.path / "game build.zip", bytes);
    Json published =
        server().control("publish", {{"game", "olumbra"},
                                     {"version", "0.4.0"},
                                     {"archive", path_text(dir.path / "game build.zip")}});
    EXPECT_EQ(published["size"], bytes.size());
    EXPECT_EQ(published["sha256"], sha256(bytes));
    // The URL is made from the game and the version; the file's own name, with its space, doesn't
    // appear in it.
    EXPECT_EQ(published["url"], server().base_url() + "/builds/olumbra-0.4.0.zip");
    EXPECT_TRUE(get_body(server(), path_of(server(), published["url"])) == bytes);

    // Refused are a relative path, a file that doesn't exist, a folder, a negative padding and a
    // padding given as text.
    for (const Json& bad :
         {Json{{"game", "olumbra"}, {"version", "0.4.1"}, {"archive", "relative.zip"}},
          Json{{"game", "olumbra"},
               {"version", "0.4.1"},
               {"archive", path_text(dir.path / "missing.zip")}},
          Json{{"game", "olumbra"}, {"version", "0.4.1"}, {"archive", path_text(dir.path)}},
          Json{{"game", "olumbra"}, {"version", "0.4.1"}, {"padding_mb", -1}},
          Json{{"game", "olumbra"}, {"version", "0.4.1"}, {"padding_mb", "2"}}}) {
        SCOPED_TRACE(bad.dump());
        EXPECT_THROW(server().control("publish", bad), std::runtime_error);
    }
    // After five refusals the manifest is still the one for 0.4.0, so a refused call changes
    // nothing.
    EXPECT_EQ(get_json(server(), "/launcher/olumbra.json"), published);
}

TEST_F(DevServerTest, FeedsHaveDatedEntriesWithLabelsAndFetchablePictures) {
    Json kestro = get_json(server(), "/launcher/news.json?t=1");
    // Asserted because the loop below indexes four entries.
    ASSERT_EQ(kestro.size(), 4u);
    // The ages of the entries in days, newest first: today, yesterday, three days ago and well
    // over a month ago.
    const int days[] = {0, 1, 3, 40};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(kestro[i]["date"], local_date_days_ago(days[i])) << i;
        EXPECT_EQ(kestro[i]["v"].get<std::string>().rfind("Open Beta 1.", 0), 0u) << i;
        for (const char* key : {"title", "url", "image"})
            EXPECT_FALSE(kestro[i][key].get<std::string>().empty()) << i << key;
    }
    EXPECT_EQ(get_json(server(), "/launcher/olumbra_news.json")[0]["v"], "Test 0.3.1");
    EXPECT_EQ(get_json(server(), "/launcher/varnik_news.json")[0]["v"], "Open Beta 0.9.0");

    // Every picture a feed names is served, relative or absolute.
    for (const char* feed :
         {"/launcher/news.json", "/launcher/varnik_news.json", "/launcher/olumbra_news.json"}) {
        for (const Json& entry : get_json(server(), feed)) {
            std::string image = entry["image"];
            // An absolute URL is cut down to its path, which also checks that it points at this
            // service; a relative one is already a path.
            if (image.rfind("http", 0) == 0) image = path_of(server(), image);
            EXPECT_EQ(client(server()).Get(image.c_str())->status, 200) << image;
        }
    }
}

TEST_F(DevServerTest, PicturesComeInTheirFormatsAndSizes) {
    struct PictureCase {
        const char* path;
        const char* content_type;
        int width;
        int height;
    };
    const PictureCase cases[] = {
        {"/news/img/kestro-1.png", "image/png", 1336, 416},
        {"/news/img/kestro-2.jpg", "image/jpeg", 1336, 416},
        {"/news/img/kestro-3.bmp", "image/bmp", 668, 208},
        {"/news/img/kestro-4.png", "image/png", 800, 600},
        {"/news/img/tiny.gif", "image/gif", 1, 1},
    };
    for (const PictureCase& c : cases) {
        SCOPED_TRACE(c.path);
        auto result = client(server()).Get(c.path);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->get_header_value("Content-Type"), c.content_type);
        int width = 0, height = 0, channels = 0;
        // Decoding the bytes proves more than the header does: the picture is real, and its size
        // comes from the file itself. The pixels aren't needed and are freed as soon as the result
        // is known not to be null.
        unsigned char* pixels = stbi_load_from_memory(
            reinterpret_cast<const unsigned char*>(result->body.data()),
            static_cast<int>(result->body.size()), &width, &height, &channels, 3);
        ASSERT_NE(pixels, nullptr);
        stbi_image_free(pixels);
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, c.height);
        // Drawn once: the second answer is the same bytes.
        EXPECT_EQ(get_body(server(), c.path), result->body);
    }
    EXPECT_EQ(client(server()).Get("/news/img/missing.png")->status, 404);
}

TEST_F(DevServerTest, ReplacedDocumentsAreServedVerbatim) {
    // A number where the version text belongs: the service accepts a document of the wrong shape
    // and serves it as given.
    server().control("manifest", {{"game", "varnik"}, {"json", {{"game", 7}}}});
    EXPECT_EQ(get_json(server(), "/launcher/varnik.json"), Json({{"game", 7}}));
    // The raw form carries text that isn't JSON, so it is read back with get_body; get_json would
    // throw on it.
    server().control("manifest", {{"game", "varnik"}, {"raw", "{not json"}});
    EXPECT_EQ(get_body(server(), "/launcher/varnik.json"), "{not json");
    server().control("news", {{"game", "olumbra"}, {"json", Json::array()}});
    EXPECT_EQ(get_json(server(), "/launcher/olumbra_news.json"), Json::array());
    // Only the game named changes.
    EXPECT_EQ(get_json(server(), "/launcher/latest.json")["game"], "1.4.2");
}

// With --sign-key every manifest carries its signing times and a .sig over its exact bytes; the
// signature faults break exactly one thing each and leave the rest valid. Without a key there
// is no .sig.
TEST(DevServerSigning, ManifestsComeSignedAndTheFaultsBreakOneThingEach) {
    const std::string keys = signing_keys_dir();
    // 32 key bytes make 44 base64 characters (11 groups of 4), so the cut keeps the key and drops
    // whatever follows it in the file.
    const std::vector<std::uint8_t> key =
        *base64_decode(read_file(keys + "/test-ed25519.pub.b64").substr(0, 44));
    DevServer signing({"--sign-key", keys + "/test-ed25519.pem"});
    const std::string path = "/launcher/varnik.json";
    // Read once, after the server is up, so that the checks below all measure against the same
    // moment.
    const std::int64_t now = std::time(nullptr);
    struct Served {
        Json manifest;
        // Says only that the signature fits the bytes; taken also depends on the dates, and that
        // is how an expired manifest can pass one and fail the other.
        bool verifies;
        bool taken;  // as the launcher's check would
    };
    // Fetches the manifest and its signature as two requests, so a fault on either path shows up
    // in the result.
    auto served = [&]() {
        std::string bytes = get_body(signing, path);
        std::string line = get_body(signing, path + ".sig");
        // The last character is left off because the line ends with a newline, which isn't part of
        // the base64 text.
        std::optional<std::vector<std::uint8_t>> signature =
            base64_decode(std::string_view(line).substr(0, line.size() - 1));
        EXPECT_TRUE(signature && signature->size() == 64 && line.ends_with('\n')) << line;
        // The length is tested before the call because a span of fixed size 64 needs exactly 64
        // bytes behind it; the && keeps it from being built otherwise.
        bool verifies =
            signature && signature->size() == 64 &&
            platform::verify_ed25519(std::span<const std::uint8_t, 32>(key.data(), 32), bytes,
                                     std::span<const std::uint8_t, 64>(signature->data(), 64));
        return Served{Json::parse(bytes), verifies,
                      read_signed_manifest(bytes, line, key, now).has_value()};
    };

    Served good = served();
    EXPECT_TRUE(good.verifies && good.taken);
    const std::int64_t signed_at = good.manifest["signed_at"];
    EXPECT_LE(signed_at, now);
    // 86400 seconds is 24 hours, the time a manifest stays valid after signing.
    EXPECT_EQ(good.manifest["expires"], signed_at + 86400);

    // The fault sits on the .sig path only, so the manifest stays the same and its signature alone
    // stops fitting.
    signing.fault(path + ".sig", {{"bad_signature", true}});
    Served flipped = served();
    EXPECT_FALSE(flipped.verifies);
    EXPECT_EQ(flipped.manifest, good.manifest);
    signing.fault(path + ".sig", {{"clear", true}});

    // The signature still fits the changed dates, so the refusal can come only from the expiry.
    signing.fault(path, {{"expired", true}});
    Served expired = served();
    EXPECT_TRUE(expired.verifies);
    EXPECT_FALSE(expired.taken);
    EXPECT_LT(expired.manifest["expires"].get<std::int64_t>(), now);
    signing.fault(path, {{"clear", true}});

    // The launcher's check gets no earlier signing time to compare with, so it takes this
    // manifest. Only signed_at, one day lower than before, gives the replay away.
    signing.fault(path, {{"replay_older", true}});
    Served older = served();
    EXPECT_TRUE(older.verifies && older.taken);
    EXPECT_EQ(older.manifest["signed_at"], signed_at - 86400);
    signing.fault(path, {{"clear", true}});

    // A second server without a key: the manifest has no signing time and the signature's path
    // answers 404.
    DevServer plain;
    EXPECT_FALSE(get_json(plain, path).contains("signed_at"));
    auto none = client(plain).Get((path + ".sig").c_str());
    ASSERT_TRUE(none);
    EXPECT_EQ(none->status, 404);
}

// ---- faults --------------------------------------------------------------------------------

TEST_F(DevServerTest, FaultsShapeTheAnswer) {
    const std::string manifest = "/launcher/latest.json";
    // Fetched before a fault is set, so the case without a content length can demand the very same
    // body.
    const std::string normal = get_body(server(), manifest);
    struct FaultCase {
        const char* name;
        std::string path;
        Json fault;
        int status;
        std::string content_type;
        std::optional<std::string> body;  // exact body, when it matters
    };
    // Faults can be combined: a status goes together with an HTML page or with nested arrays. For
    // "nested", 3 means three pairs of brackets, one inside the other.
    const FaultCase cases[] = {
        {"status", manifest, {{"status", 503}}, 503, "application/json", std::nullopt},
        {"status on the account API",
         "/v1/me",
         {{"status", 500}},
         500,
         "application/json",
         std::nullopt},
        {"html", manifest, {{"html", true}}, 200, "text/html; charset=utf-8", std::nullopt},
        {"html with status",
         manifest,
         {{"html", true}, {"status", 502}},
         502,
         "text/html; charset=utf-8",
         std::nullopt},
        {"empty body", manifest, {{"body_bytes", 0}}, 200, "application/octet-stream", ""},
        {"short body", manifest, {{"body_bytes", 5}}, 200, "application/octet-stream", "xxxxx"},
        {"nested arrays",
         "/v1/login",
         {{"nested", 3}, {"status", 401}},
         401,
         "application/json",
         "[[[]]]"},
        {"no content length",
         manifest,
         {{"no_content_length", true}},
         200,
         "application/json",
         normal},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        server().fault(c.path, c.fault);
        // A GET goes even to the login path, since the fault supplies the answer there.
        auto result = client(server()).Get(c.path.c_str());
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, c.status);
        EXPECT_EQ(result->get_header_value("Content-Type"), c.content_type);
        if (c.body) {
            EXPECT_EQ(result->body, *c.body);
        }
        if (c.fault.value("html", false)) {
            EXPECT_NE(result->body.find("<html>"), std::string::npos);
        }
        bool chunked = c.fault.value("no_content_length", false);
        // A response has either a length or chunks. Without Content-Length the body must come
        // chunked, and otherwise Transfer-Encoding must be absent, which reads back as an empty
        // string.
        EXPECT_EQ(result->has_header("Content-Length"), !chunked);
        EXPECT_EQ(result->get_header_value("Transfer-Encoding"), chunked ? "chunked" : "");
        // Several cases use the same path, so a fault left in place would leak into the next one.
        server().control("reset");
    }
}

// Checks both ways a client can notice a cut: fewer bytes than the announced length, or chunks
// that stop without the closing one.
TEST_F(DevServerTest, DroppedConnectionsCutTheBodyShort) {
    Json manifest = get_json(server(), "/launcher/latest.json");
    std::string path = path_of(server(), manifest["url"]);
    std::size_t size = manifest["size"];
    for (bool chunked : {false, true}) {
        SCOPED_TRACE(chunked ? "chunked" : "with length");
        server().fault(path, {{"drop_after", 1000}, {"no_content_length", chunked}});
        std::string received;
        // The receiver keeps what came in before the cut; the failed result itself offers no body
        // to look at.
        auto result = client(server()).Get(path.c_str(), [&](const char* data, std::size_t n) {
            received.append(data, n);
            return true;
        });
        EXPECT_FALSE(result);
        EXPECT_EQ(received.size(), 1000u);
        // Makes sure the build really is longer than the 1000 bytes let through, so something was
        // cut off.
        EXPECT_LT(received.size(), size);
    }
}

// The same fault acts differently on the two paths: in the manifest it swaps the digest for
// another of 64 digits, and in the build it changes bytes without changing the length.
TEST_F(DevServerTest, WrongDigestKeepsTheSizeButNotTheContent) {
    Json manifest = get_json(server(), "/launcher/latest.json");
    std::string build = path_of(server(), manifest["url"]);
    server().fault("/launcher/latest.json", {{"wrong_digest", true}});
    server().fault(build, {{"wrong_digest", true}});

    Json spoiled = get_json(server(), "/launcher/latest.json");
    EXPECT_NE(spoiled["sha256"], manifest["sha256"]);
    EXPECT_EQ(spoiled["sha256"].get<std::string>().size(), 64u);
    EXPECT_EQ(spoiled["url"], manifest["url"]);
    std::string archive = get_body(server(), build);
    EXPECT_EQ(archive.size(), manifest["size"].get<std::size_t>());
    EXPECT_NE(sha256(archive), manifest["sha256"]);
}

TEST_F(DevServerTest, FaultsApplyToBuildsServedFromDisk) {
    TempDir dir;
    const std::string bytes = noise(600000, 11);
    write_file(dir.path / "build.zip", bytes);
    Json manifest = server().control(
        "publish",
        {{"game", "kestro"}, {"version", "3.0.0"}, {"archive", path_text(dir.path / "build.zip")}});
    const std::string path = path_of(server(), manifest["url"]);
    struct DiskFaultCase {
        const char* name;
        Json fault;
        // Whether the client sees a complete response. Where it is false there is no status to
        // compare, and the 0 in the table is never looked at.
        bool completes;
        int status;
        std::size_t received;  // body bytes that arrive
        bool same_bytes;       // what arrived is the start of the file
    };
    // A stall sends half of the body first, here 300000 of 600000 bytes. The drop cases deliver
    // exactly the number of bytes they name.
    const DiskFaultCase cases[] = {
        {"wrong digest", {{"wrong_digest", true}}, true, 200, bytes.size(), false},
        {"wrong digest, chunked",
         {{"wrong_digest", true}, {"no_content_length", true}},
         true,
         200,
         bytes.size(),
         false},
        {"no content length", {{"no_content_length", true}}, true, 200, bytes.size(), true},
        {"status", {{"status", 503}}, true, 503, 0, false},
        {"short body", {{"body_bytes", 5}}, true, 200, 5, false},
        {"delay", {{"delay_ms", 50}}, true, 200, bytes.size(), true},
        {"drop", {{"drop_after", 100000}}, false, 0, 100000, true},
        {"drop, chunked",
         {{"drop_after", 5000}, {"no_content_length", true}},
         false,
         0,
         5000,
         true},
        {"stall", {{"stall", true}}, false, 0, bytes.size() / 2, true},
    };
    for (const DiskFaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        server().fault(path, c.fault);
        httplib::Client impatient("127.0.0.1", server().port);
        // One second keeps the stall case short, yet is far longer than the 50 ms delay that has
        // to succeed.
        impatient.set_read_timeout(1, 0);
        std::string received;
        auto result = impatient.Get(path.c_str(), [&](const char* data, std::size_t n) {
            received.append(data, n);
            return true;
        });
        EXPECT_EQ(static_cast<bool>(result), c.completes);
        if (result) {
            EXPECT_EQ(result->status, c.status);
        }
        // A 503 has an error body of its own, so its bytes aren't compared. This also skips the
        // clearing below; the next case sets its fault on the same path and that one takes over.
        if (c.status == 503) continue;
        EXPECT_EQ(received.size(), c.received);
        // The short body meets neither branch: it isn't the start of the file, and its 5 bytes are
        // too few for a digest check to say anything.
        if (c.same_bytes) {
            EXPECT_TRUE(received == bytes.substr(0, received.size()));
        } else if (received.size() == bytes.size()) {
            EXPECT_NE(sha256(received), manifest["sha256"]);
        }
        server().fault(path, {{"clear", true}});
    }
    // The fault is used up by the first request, so the second one gets the true file again
    // without a reset.
    server().fault(path, {{"status", 500}, {"times", 1}});
    EXPECT_EQ(client(server()).Get(path.c_str())->status, 500);
    EXPECT_EQ(sha256(get_body(server(), path)), manifest["sha256"]);
}

TEST_F(DevServerTest, TimesLimitsAFaultToTheNextRequests) {
    server().fault("/launcher/news.json", {{"status", 500}, {"times", 2}});
    auto c = client(server());
    EXPECT_EQ(c.Get("/launcher/news.json")->status, 500);
    // The query isn't part of the path a fault is matched by, so this request uses up the second
    // of the two.
    EXPECT_EQ(c.Get("/launcher/news.json?t=2")->status, 500);
    EXPECT_EQ(c.Get("/launcher/news.json")->status, 200);
    // Faults match the path exactly.
    server().fault("/launcher/news.json", {{"status", 500}});
    EXPECT_EQ(c.Get("/launcher/varnik_news.json")->status, 200);
}

TEST_F(DevServerTest, DelaysAndStallsHoldTheAnswerBack) {
    server().fault("/launcher/latest.json", {{"delay_ms", 300}});
    auto start = Clock::now();
    EXPECT_EQ(client(server()).Get("/launcher/latest.json")->status, 200);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(300));

    // A stall begins the answer and then goes silent, so it is the client's one-second time-out
    // that ends the request.
    server().fault("/launcher/news.json", {{"stall", true}});
    httplib::Client impatient("127.0.0.1", server().port);
    impatient.set_read_timeout(1, 0);
    std::string received;
    start = Clock::now();
    auto result = impatient.Get("/launcher/news.json", [&](const char* data, std::size_t n) {
        received.append(data, n);
        return true;
    });
    EXPECT_FALSE(result);
    EXPECT_FALSE(received.empty()) << "a stall sends part of the body first";
    // The bound is loose on purpose: it only has to show that the client gave up by itself.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
    // The stalled client left; the service goes on answering.
    EXPECT_EQ(client(server()).Get("/launcher/latest.json")->status, 200);
}

TEST_F(DevServerTest, TricklesSendTheWholeBodySlowlyAndHangsSendNothing) {
    Json manifest = get_json(server(), "/launcher/latest.json");
    const std::string path = path_of(server(), manifest["url"]);
    const std::size_t size = manifest["size"];
    for (bool chunked : {false, true}) {
        SCOPED_TRACE(chunked ? "chunked" : "with length");
        // Ten pieces, 30 ms before each.
        server().fault(
            path,
            {{"trickle_ms", 30}, {"trickle_bytes", size / 10 + 1}, {"no_content_length", chunked}});
        std::string received;
        int pieces = 0;
        auto start = Clock::now();
        auto result = client(server()).Get(path.c_str(), [&](const char* data, std::size_t n) {
            received.append(data, n);
            ++pieces;
            return true;
        });
        ASSERT_TRUE(result);
        EXPECT_EQ(sha256(received), manifest["sha256"]);
        // Pieces can arrive joined together, since TCP keeps no boundaries, so fewer than ten are
        // accepted here.
        EXPECT_GE(pieces, 5) << "the body comes in pieces";
        EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(300));
    }

    // Unlike a stall, a hang sends nothing at all, so the client has neither a status nor a body
    // when its time runs out.
    server().fault("/launcher/news.json", {{"hang", true}});
    httplib::Client impatient("127.0.0.1", server().port);
    impatient.set_read_timeout(1, 0);
    bool any_body = false;
    auto result = impatient.Get("/launcher/news.json", [&](const char*, std::size_t) {
        any_body = true;
        return true;
    });
    EXPECT_FALSE(result) << "not even a status line";
    EXPECT_FALSE(any_body);
    EXPECT_EQ(client(server()).Get("/launcher/latest.json")->status, 200);

    // Values are checked when the fault is set: a piece must hold at least one byte, a wait can't
    // be negative, and hang takes true or false and not a number.
    for (Json bad : {Json{{"trickle_bytes", 0}}, Json{{"trickle_ms", -1}}, Json{{"hang", 1}}}) {
        bad["path"] = "/launcher/latest.json";
        EXPECT_THROW(server().control("fault", bad), std::runtime_error) << bad;
    }
}

// Starts its own server because it has to stop it, which would take the shared one away from the
// other tests.
TEST(DevServerLifetime, StopsPromptlyWhileAResponseIsStalled) {
    DevServer server;
    server.fault("/launcher/latest.json", {{"stall", true}});
    // The request blocks, so it runs in a thread. Its time-out of 60 seconds makes sure that the
    // client isn't the side that gives up first.
    std::thread waiting([&] {
        httplib::Client c("127.0.0.1", server.port);
        c.set_read_timeout(60, 0);
        c.Get("/launcher/latest.json");
    });
    // Gives the request time to reach the server and stall; stopping earlier would test an idle
    // server.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto start = Clock::now();
    int status = server.stop();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    // The value is a raw wait status, so it is taken apart: the server must have exited by itself
    // with 0 and not through a signal.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // Joined only after the stop, because the server's end is what releases the waiting request.
    waiting.join();
}

// ---- request log, echo, control ------------------------------------------------------------

TEST_F(DevServerTest, RequestLogShowsExactlyWhatArrived) {
    auto c = client(server());
    c.Get("/launcher/latest.json?t=1700000000", {{"Authorization", "Bearer abc.def"},
                                                 {"User-Agent", "ZumbraLauncher/3.1.2"},
                                                 {"X-Zumbra-Try", "1"}});
    c.Post("/v1/login", R"({"name":"someone","password":"secret"})", "application/json");
    Json log = server().requests();
    // Asserted before the entries are indexed. The reset made before this test would show up here
    // if control calls were logged.
    ASSERT_EQ(log.size(), 2u);  // control calls aren't logged

    EXPECT_EQ(log[0]["method"], "GET");
    EXPECT_EQ(log[0]["path"], "/launcher/latest.json");
    EXPECT_EQ(log[0]["query"], "t=1700000000");
    const Json& headers = log[0]["headers"];
    EXPECT_EQ(headers["authorization"], "Bearer abc.def");
    EXPECT_EQ(headers["user-agent"], "ZumbraLauncher/3.1.2");
    EXPECT_EQ(headers["x-zumbra-try"], "1");
    // Names are stored in lower case, so tests can look one up without knowing how the client
    // spelled it.
    for (const auto& [name, value] : headers.items())
        EXPECT_TRUE(std::none_of(name.begin(), name.end(), ::isupper)) << name;
    // The client never sent such a header, so an entry here would be something added on the
    // server's side.
    EXPECT_FALSE(headers.contains("remote_addr"));

    EXPECT_EQ(log[1]["method"], "POST");
    // The body is kept as the text that arrived, so even spacing and key order could be checked.
    EXPECT_EQ(log[1]["body"], R"({"name":"someone","password":"secret"})");
    EXPECT_EQ(log[1]["headers"]["content-type"], "application/json");

    server().control("requests/clear");
    EXPECT_EQ(server().requests(), Json::array());
}

TEST_F(DevServerTest, EchoAnswersWithWhatThePathAsks) {
    auto c = client(server());
    // The path alone decides the answer, so three methods must give the same status and body.
    for (const char* method : {"GET", "POST", "DELETE"}) {
        httplib::Request req;
        req.method = method;
        req.path = "/_echo/status/418";
        auto result = c.send(req);
        ASSERT_TRUE(result) << method;
        EXPECT_EQ(result->status, 418);
        EXPECT_EQ(Json::parse(result->body), Json({{"status", 418}}));
    }
    // The size counts the whole body, with the two quotes that make it a JSON string.
    auto big = c.Get("/_echo/big/100000");
    EXPECT_EQ(big->body.size(), 100000u);
    EXPECT_TRUE(Json::parse(big->body).is_string());
    auto html = c.Get("/_echo/html/502");
    EXPECT_EQ(html->status, 502);
    EXPECT_EQ(html->get_header_value("Content-Type"), "text/html; charset=utf-8");
}

// For a depth of 2 this gives {"path":"/x","a":{"path":"/x","a":1}}. Each level repeats the path
// key, so the text looks like a fault request all the way down.
std::string deep_objects(std::size_t depth) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += R"({"path":"/x","a":)";
    return text + "1" + std::string(depth, '}');
}

TEST_F(DevServerTest, BadControlRequestsAreRefusedWithJson) {
    struct BadCase {
        const char* method;
        const char* path;
        std::string body;
        int status;
    };
    // The table runs from unreadable text and extreme nesting through absent or wrong fields to
    // unknown routes. A misspelled key such as "stal" is refused and not ignored, and a known
    // control route called with GET gives 405 where an unknown one gives 404.
    const BadCase cases[] = {
        {"POST", "/_control/publish", "{not json", 400},
        // Nested far too deep for any document of ours: refused before a value is built.
        {"POST", "/_control/manifest",
         R"({"game":"kestro","json":)" + std::string(100000, '[') + std::string(100000, ']') + "}",
         400},
        {"POST", "/_control/fault", deep_objects(100000), 400},
        {"POST", "/_control/ban", std::string(1'000'000, '['), 400},
        {"POST", "/_control/publish", R"({"game":"kestro"})", 400},
        {"POST", "/_control/publish", R"({"game":"nope","version":"1.0"})", 400},
        {"POST", "/_control/publish", R"({"game":"kestro","version":"../../x"})", 400},
        {"POST", "/_control/manifest", R"({"game":"kestro"})", 400},
        {"POST", "/_control/fault", R"({"path":"/x","stal":true})", 400},
        {"POST", "/_control/fault", R"({"path":"/x","status":"500"})", 400},
        {"POST", "/_control/fault", R"({"path":"x","html":true})", 400},
        {"POST", "/_control/fault", R"({"path":"/x","times":0})", 400},
        {"GET", "/_control/publish", "", 405},
        {"POST", "/_control/nothing", "{}", 404},
        {"GET", "/no/such/page", "", 404},
    };
    auto c = client(server());
    for (const BadCase& bad : cases) {
        SCOPED_TRACE(std::string(bad.path) + " " + bad.body);
        httplib::Request req;
        req.method = bad.method;
        req.path = bad.path;
        req.body = bad.body;
        if (!bad.body.empty()) req.set_header("Content-Type", "application/json");
        auto result = c.send(req);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, bad.status);
        // With exceptions turned off, text that isn't JSON becomes a discarded value. It isn't an
        // object, so the next check fails with the body printed.
        Json answer = Json::parse(result->body, nullptr, false);
        EXPECT_TRUE(answer.is_object() && answer.contains("error")) << result->body;
    }
    // Nothing half-applied: the manifest is still the default one.
    EXPECT_EQ(get_json(server(), "/launcher/latest.json")["game"], "1.4.2");
}

TEST_F(DevServerTest, AccountApiIsReachableAndBansTakeHold) {
    auto c = client(server());
    auto signup =
        c.Post("/v1/signup", R"({"name":"ban_me","password":"secret-pass"})", "application/json");
    ASSERT_TRUE(signup);
    // Asserted because the id and token below are read from this answer.
    ASSERT_EQ(signup->status, 200) << signup->body;
    Json account = Json::parse(signup->body);
    // The bearer value is the account's id and its token joined by a dot.
    httplib::Headers auth = {{"Authorization", "Bearer " + account["id"].get<std::string>() + "." +
                                                   account["token"].get<std::string>()}};
    // The same credentials work before the ban, so the 403 that follows can be put down to it.
    EXPECT_EQ(c.Get("/v1/me", auth)->status, 200);

    server().control("ban", {{"name", "ban_me"}, {"reason", "cheating"}});
    auto banned = c.Get("/v1/me", auth);
    EXPECT_EQ(banned->status, 403);
    EXPECT_NE(banned->body.find("cheating"), std::string::npos);
    // Banning a name that has no account is refused and not quietly accepted.
    EXPECT_THROW(server().control("ban", {{"name", "nobody_here"}, {"reason", "x"}}),
                 std::runtime_error);
}

// ---- start-up ------------------------------------------------------------------------------

struct Finished {
    // Stays -1 when the process couldn't be started, had to be killed or died from a signal, so a
    // real exit code is always 0 or more.
    int exit_code = -1;
    std::string error_output;
};

// Runs the server with the given arguments and collects what it writes to stderr until it exits or
// 20 seconds have passed. The arguments are taken by value because the program's path and the
// state folder are added to them.
Finished run_devserver(std::vector<std::string> args, const std::filesystem::path& state) {
    args.insert(args.begin(), devserver_binary().string());
    args.insert(args.end(), {"--state", state.string()});
    std::vector<char*> argv;
    // Done after the inserts, because growing the vector could move the strings and leave these
    // pointers dangling.
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    int err[2];
    if (::pipe(err) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The actions run in this order, so stderr is joined to the pipe before the original ends are
    // closed. After that, stderr is the only write end the server holds.
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, err[0]);
    posix_spawn_file_actions_addclose(&actions, err[1]);
    pid_t pid = -1;
    int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    // The parent's write end is closed with the actions, so that the read loop meets the end of
    // the output when the server exits.
    posix_spawn_file_actions_destroy(&actions);
    ::close(err[1]);
    Finished finished;
    if (spawned != 0) {
        ::close(err[0]);
        return finished;
    }
    // A server that wrongly started would never end on its own: give it a few seconds.
    auto deadline = Clock::now() + std::chrono::seconds(20);
    char buffer[512];
    while (Clock::now() < deadline) {
        pollfd watch{err[0], POLLIN, 0};
        // Waits in slices of 100 ms so that the deadline is looked at again even when the server
        // prints nothing.
        if (::poll(&watch, 1, 100) > 0) {
            ssize_t n = ::read(err[0], buffer, sizeof buffer);
            if (n <= 0) break;
            finished.error_output.append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(err[0]);
    int status = 0;
    // WNOHANG returns 0 while the process is still running. The deadline is the same one the
    // reading used, so both loops together stay within it.
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            // The process has been killed and reaped, and the exit code stays -1, which tells a
            // test that the server didn't end by itself. The output read so far is still returned.
            return finished;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    finished.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return finished;
}

TEST(DevServerStartup, RefusesAddressesOtherThanLoopback) {
    TempDir dir;
    for (const char* listen :
         {"0.0.0.0:0", "192.0.2.10:0", "[::]:0", "example.invalid:0", "127.0.0.1.evil:0"}) {
        SCOPED_TRACE(listen);
        Finished finished = run_devserver({"--listen", listen}, dir.path / "state");
        EXPECT_NE(finished.exit_code, 0);
        // Being killed after the deadline gives -1, which is also not 0, so this second check is
        // needed to show a real refusal.
        EXPECT_NE(finished.exit_code, -1) << "it didn't end by itself";
        EXPECT_NE(finished.error_output.find("loopback"), std::string::npos)
            << finished.error_output;
    }
}

TEST(DevServerStartup, ReportsAMissingGameBinary) {
    TempDir dir;
    Finished finished =
        run_devserver({"--listen", "127.0.0.1:0", "--game-binary", (dir.path / "missing").string()},
                      dir.path / "state");
    EXPECT_EQ(finished.exit_code, 1);
    // The file's name is "missing", so finding the word shows that the message names the path at
    // fault.
    EXPECT_NE(finished.error_output.find("missing"), std::string::npos) << finished.error_output;
}

TEST(DevServerStartup, RefusesAWindowsPlatformWithoutAWindowsProgram) {
    TempDir dir;
    // The literal is split because a hex escape takes every hex digit after it and would swallow
    // the E. Seven bytes and 64 zeros make 71, long enough to reach offset 0x3c, so the refusal
    // isn't about length.
    write_file(dir.path / "linux-game", std::string("\x7f"
                                                    "ELF\2\1\1",
                                                    7) +
                                            std::string(64, '\0'));
    // Starts like a Windows program but ends before offset 0x3c, where the position of the
    // signature would stand.
    write_file(dir.path / "short", "MZ");
    write_file(dir.path / "windows-game", fake_windows_program());
    const std::string windows_game = (dir.path / "windows-game").string();
    const std::string linux_game = (dir.path / "linux-game").string();
    const std::string short_file = (dir.path / "short").string();
    struct Case {
        std::vector<std::string> args;
        int exit_code;
        const char* message;
    };
    // Exit code 1 goes with a file that can't be used, and 2 with a command line that is wrong in
    // itself, such as an unknown platform.
    const Case cases[] = {
        {{"--game-platform", "windows", "--game-binary", linux_game}, 1, "not a Windows program"},
        {{"--game-platform", "windows", "--game-binary", short_file}, 1, "not a Windows program"},
        {{"--game-platform", "windows", "--game-binary", windows_game, "--launcher-binary",
          linux_game},
         1,
         "not a Windows program"},
        {{"--game-platform", "windows", "--game-binary", windows_game, "--launcher-binary",
          (dir.path / "missing").string()},
         1,
         "cannot read"},
        // The built-in game binary is the Linux demo game.
        {{"--game-platform", "windows"}, 2, "needs --game-binary"},
        {{"--game-platform", "macos", "--game-binary", linux_game}, 2, "linux or windows"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1] + " " + c.args.back());
        // A valid loopback address comes first, so that only the case's own options can cause the
        // refusal.
        std::vector<std::string> args = {"--listen", "127.0.0.1:0"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Finished finished = run_devserver(args, dir.path / "state");
        EXPECT_EQ(finished.exit_code, c.exit_code);
        EXPECT_NE(finished.error_output.find(c.message), std::string::npos)
            << finished.error_output;
    }
}

}  // namespace
}  // namespace zumbra::testing
