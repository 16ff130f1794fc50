// The development web service with --site-dir: the folder's files go out as a static server
// would send them (types by extension, byte ranges), in place of the generated content at those
// paths only, and no request path reaches a file outside the folder.
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <string>

#include "support/devserver.h"
#include "support/temp_dir.h"

namespace zumbra {
namespace {

namespace fs = std::filesystem;
using testing::DevServer;
using testing::TempDir;
using testing::write_file;

// Every test gets a fresh folder with links leading out of it and one staying inside, and starts
// its own service.
struct SiteDir : ::testing::Test {
    TempDir temp;
    // Built from temp.path, so temp has to stay declared above it: members are initialised in
    // declaration order.
    fs::path site = temp.path / "site";

    void SetUp() override {
        write_file(site / "launcher" / "latest.json", R"({"game":"9.9","url":"x"})");
        // 1000 + 3 = 1003 bytes, with a tail unlike the rest, so a range off by one shows in the
        // body.
        write_file(site / "builds" / "kestro-9.9.zip", std::string(1000, 'z') + "end");
        write_file(site / "news" / "img" / "a.PNG", "png bytes");
        write_file(site / "notes", "plain");
        // Beside the site folder, not in it; NoPathLeavesTheFolder searches the answers for this
        // text.
        write_file(temp.path / "secret.txt", "outside");
        fs::create_symlink(temp.path / "secret.txt", site / "leak.txt");
        fs::create_symlink(temp.path, site / "up");
        // The target is relative to the link's own directory, so this link stays inside the folder
        // and is served.
        fs::create_symlink("notes", site / "notes-link.txt");
    }

    httplib::Client client(const DevServer& server) const {
        httplib::Client c("127.0.0.1", server.port);
        c.set_read_timeout(30, 0);
        return c;
    }
};

TEST_F(SiteDir, TheFolderAnswersItsPathsAndTheServiceTheRest) {
    DevServer server({"--site-dir", site.string()});
    httplib::Client http = client(server);
    struct Case {
        const char* path;
        int status;
        const char* type;
        std::string body;  // empty: not checked
    };
    // The type follows the requested name: .PNG matches in upper case, notes has no extension and
    // gets octet-stream, and notes-link.txt is text/plain though it leads to the same bytes. The
    // builds folder exists on disk, yet its path gives no listing.
    const Case cases[] = {
        {"/launcher/latest.json", 200, "application/json", R"({"game":"9.9","url":"x"})"},
        {"/news/img/a.PNG", 200, "image/png", "png bytes"},
        {"/notes", 200, "application/octet-stream", "plain"},
        {"/notes-link.txt", 200, "text/plain; charset=utf-8", "plain"},
        {"//launcher//latest.json", 200, "application/json", R"({"game":"9.9","url":"x"})"},
        // Paths the folder doesn't hold keep the generated content.
        {"/launcher/varnik.json", 200, "application/json", ""},
        {"/launcher/news.json", 200, "application/json", ""},
        {"/builds/", 404, "application/json", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        auto result = http.Get(c.path);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, c.status);
        EXPECT_EQ(result->get_header_value("Content-Type"), c.type);
        if (!c.body.empty()) {
            EXPECT_EQ(result->body, c.body);
        }
    }
    auto post = http.Post("/launcher/latest.json", "{}", "application/json");
    ASSERT_TRUE(post);
    EXPECT_EQ(post->status, 405);
}

TEST_F(SiteDir, BuildsAnswerHeadAndByteRanges) {
    DevServer server({"--site-dir", site.string()});
    httplib::Client c = client(server);
    auto head = c.Head("/builds/kestro-9.9.zip");
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    EXPECT_EQ(head->get_header_value("Content-Length"), "1003");
    EXPECT_EQ(head->get_header_value("Content-Type"), "application/zip");
    // Offsets start at 0 and the last one is inclusive: 998 and 999 are the final two z, 1000 to
    // 1002 are "end", five bytes in all.
    auto tail = c.Get("/builds/kestro-9.9.zip", {{"Range", "bytes=998-"}});
    ASSERT_TRUE(tail);
    EXPECT_EQ(tail->status, 206);
    EXPECT_EQ(tail->body, "zzend");
    EXPECT_EQ(tail->get_header_value("Content-Range"), "bytes 998-1002/1003");
}

TEST_F(SiteDir, NoPathLeavesTheFolder) {
    DevServer server({"--site-dir", site.string()});
    httplib::Client c = client(server);
    // /./launcher/latest.json names a file inside the folder and still must not give 200: dot
    // segments are refused, not resolved.
    for (const char* path :
         {"/leak.txt", "/up/secret.txt", "/../secret.txt", "/launcher/../../secret.txt",
          "/%2e%2e/secret.txt", "/launcher/%2E%2E/%2e%2e/secret.txt", "/./launcher/latest.json",
          "/..%2fsecret.txt", "/%2fsecret.txt"}) {
        SCOPED_TRACE(path);
        auto result = c.Get(path);
        ASSERT_TRUE(result);
        EXPECT_NE(result->status, 200);
        EXPECT_EQ(result->body.find("outside"), std::string::npos);
    }
    // A request line with a path of its own kind, written by hand.
    httplib::Request raw;
    raw.method = "GET";
    // Joining paths with std::filesystem's / drops the left side when the right side is absolute,
    // so a plain join would name the outside file itself.
    raw.path = temp.path.string() + "/secret.txt";
    auto absolute = c.send(raw);
    ASSERT_TRUE(absolute);
    EXPECT_NE(absolute->status, 200);
}

TEST_F(SiteDir, WithoutTheFlagTheGeneratedContentStays) {
    DevServer server;
    auto result = client(server).Get("/launcher/latest.json");
    ASSERT_TRUE(result);
    EXPECT_NE(result->body, R"({"game":"9.9","url":"x"})");
    EXPECT_EQ(result->status, 200);
    // With a folder that doesn't exist the service must not come up, which the constructor reports
    // by throwing.
    EXPECT_THROW(DevServer({"--site-dir", (temp.path / "missing").string()}), std::runtime_error);
}

}  // namespace
}  // namespace zumbra
