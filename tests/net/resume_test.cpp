// Resumed game downloads against the development web service: a download that broke off
// continues with a range request for the rest only, also where the server drops idle clients;
// whatever can't continue (the file replaced, ranges ignored or refused, a wrong tail, a
// validator that could add a header) starts over from zero, and a build that changed or a game
// uninstalled takes the kept bytes with it.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/install/install.h"
#include "core/install/partial_download.h"
#include "core/locations/locations.h"
#include "core/net/http.h"
#include "net/installs_fixture.h"
#include "support/temp_dir.h"

namespace zumbra {
namespace {

using install_tests::download_failed;
using install_tests::Installs;
using nlohmann::json;
namespace fs = std::filesystem;

struct Resumes : Installs {
    json m;
    std::uint64_t size = 0;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> reports;

    void SetUp() override {
        Installs::SetUp();
        install_kestro();
        server->control("publish", {{"game", "kestro"}, {"version", "1.5.0"}});
        m = manifest();
        size = m["size"];
    }
    DownloadProgressFn recorder() {
        reports.clear();
        return [this](std::uint64_t received, std::uint64_t total) {
            reports.emplace_back(received, total);
        };
    }
    // An update whose connection drops after `kept` bytes of the build.
    void drop_after(std::uint64_t kept) {
        const std::string installed = read_installed_version("kestro", "ZumbraKestro.exe");
        server->fault(path_of(m), {{"drop_after", kept}, {"times", 1}});
        ASSERT_EQ(run_install(job_for("kestro", m), nullptr),
                  download_failed(DownloadError::Stopped));
        ASSERT_EQ(fs::file_size(partial_download_path()), kept);
        ASSERT_EQ(read_installed_version("kestro", "ZumbraKestro.exe"), installed);
        server->control("requests/clear");
    }
    // The requests for the build since the log was cleared: the range each asked for ("" for
    // the whole file).
    std::vector<std::string> ranges_asked() const {
        std::vector<std::string> ranges;
        for (const json& r : server->requests())
            if (r["path"] == path_of(m)) ranges.push_back(r["headers"].value("range", ""));
        return ranges;
    }
    void expect_installed() {
        EXPECT_EQ(read_installed_version("kestro", "ZumbraKestro.exe"), "1.5.0");
        EXPECT_EQ(leftovers(), std::vector<std::string>{"game"});
    }
};

TEST_F(Resumes, ADroppedDownloadAsksOnlyForTheRest) {
    const std::uint64_t kept = size * 3 / 10;
    drop_after(kept);
    std::optional<PartialDownload> record = read_partial_record();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->url, m["url"]);
    EXPECT_EQ(record->size, size);
    EXPECT_FALSE(record->validator.empty());

    ASSERT_EQ(run_install(job_for("kestro", m), recorder()), std::nullopt);
    json log = server->requests();
    ASSERT_EQ(ranges_asked(), std::vector<std::string>{"bytes=" + std::to_string(kept) + "-"});
    for (const json& r : log) {
        if (r["path"] == path_of(m)) {
            EXPECT_EQ(r["headers"].value("if-range", ""), record->validator);
        }
    }
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.front(), (std::pair<std::uint64_t, std::uint64_t>(kept, size)))
        << "the bar starts where it stopped";
    EXPECT_EQ(reports.back(), (std::pair<std::uint64_t, std::uint64_t>(size, size)));
    expect_installed();
}

TEST_F(Resumes, WhatCantContinueStartsOverFromZeroOnce) {
    struct Case {
        const char* name;
        json fault;  // on the build, for the resumed request only unless it says "times"
        std::vector<std::string> asked;  // "R" for the resumed range, "" for the whole file
        std::optional<InstallFailure> result;
    };
    const Case cases[] = {
        {"the file was replaced under the same address", {{"change_file", true}}, {"R"}, {}},
        {"the server ignores ranges", {{"ignore_range", true}}, {"R"}, {}},
        {"the server refuses the range", {{"status", 416}}, {"R", ""}, {}},
        {"a wrong tail fails the digest", {{"wrong_digest", true}}, {"R", ""}, {}},
        {"the tail is wrong again from zero",
         {{"wrong_digest", true}, {"times", 2}},
         {"R", ""},
         InstallFailure{InstallError::DigestMismatch}},
        {"the replaced file has other bytes",
         {{"change_file", true}, {"wrong_digest", true}},
         {"R"},
         InstallFailure{InstallError::DigestMismatch}},
    };
    const std::uint64_t kept = size * 3 / 10;
    const std::string resumed = "bytes=" + std::to_string(kept) + "-";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        drop_after(kept);
        json fault = c.fault;
        if (!fault.contains("times")) fault["times"] = 1;
        server->fault(path_of(m), fault);
        EXPECT_EQ(run_install(job_for("kestro", m), recorder()), c.result);
        std::vector<std::string> asked;
        for (const std::string& range : ranges_asked())
            asked.push_back(range == resumed ? "R" : range);
        EXPECT_EQ(asked, c.asked);
        if (!c.result) {
            EXPECT_TRUE(std::any_of(reports.begin(), reports.end(), [&](const auto& report) {
                return report.first < kept;
            })) << "counted from zero";
            expect_installed();
            // Back to the version before, for the next case.
            server->control("reset");
            install_kestro();
            server->control("publish", {{"game", "kestro"}, {"version", "1.5.0"}});
        } else {
            EXPECT_EQ(read_installed_version("kestro", "ZumbraKestro.exe"), "1.4.2");
            EXPECT_EQ(leftovers(), std::vector<std::string>{"game"}) << "nothing bad is kept";
        }
        server->control("fault", {{"path", path_of(m)}, {"clear", true}});
    }
}

TEST_F(Resumes, KeptBytesGoWhenTheBuildChangesOrTheGameIsUninstalled) {
    drop_after(size / 2);
    // Another build named by the manifest: the kept bytes are of no use to it.
    server->control("publish", {{"game", "kestro"}, {"version", "1.6.0"}});
    json newer = manifest();
    ASSERT_EQ(run_install(job_for("kestro", newer), nullptr), std::nullopt);
    for (const json& r : server->requests()) EXPECT_FALSE(r["headers"].contains("range"));
    EXPECT_EQ(read_installed_version("kestro", "ZumbraKestro.exe"), "1.6.0");
    EXPECT_EQ(leftovers(), std::vector<std::string>{"game"});

    // Kept bytes of one game stay when another game's manifest names its build; they go when
    // the manifest of their own game names another build, and when their game is uninstalled.
    server->control("publish", {{"game", "kestro"}, {"version", "1.7.0"}});
    m = manifest();
    drop_after(size / 2);
    discard_partial_download_unless("other", "http://127.0.0.1:9/x.zip", std::string(64, 'a'));
    EXPECT_TRUE(read_partial_record());
    discard_partial_download_unless("kestro", m["url"].get<std::string>(),
                                    testing::upper(m["sha256"].get<std::string>()));
    EXPECT_TRUE(read_partial_record()) << "the same build, in any letter case";
    discard_partial_download_unless("kestro", {}, {});
    EXPECT_FALSE(read_partial_record());
    EXPECT_EQ(leftovers(), std::vector<std::string>{"game"});
}

TEST_F(Resumes, NoDigestOrABadRecordKeepsNothing) {
    // A build without a digest can't be checked as a whole, so its bytes are never continued.
    InstallJob unchecked = job_for("kestro", m);
    unchecked.sha256.clear();
    server->fault(path_of(m), {{"drop_after", size / 2}, {"times", 1}});
    EXPECT_EQ(run_install(unchecked, nullptr), download_failed(DownloadError::Stopped));
    EXPECT_EQ(leftovers(), std::vector<std::string>{"game"});
    // Nor is a record that doesn't parse trusted.
    drop_after(size / 2);
    testing::write_file(partial_record_path(), "{\"game\":");
    server->control("requests/clear");
    ASSERT_EQ(run_install(job_for("kestro", m), nullptr), std::nullopt);
    EXPECT_EQ(ranges_asked(), std::vector<std::string>{""});
    expect_installed();
}

// A server drops a client that takes nothing for a while (a send time-out). The kept bytes are
// read back before the request goes out, so the connection never sits idle while they are: a
// resume of a large build finishes however much of it is kept.
TEST_F(Installs, ALargeResumeFinishesWhereTheServerDropsIdleClients) {
    // Reading back this many kept bytes takes several times the server's patience here.
    constexpr std::uint64_t kPaddingMb = 768;
    constexpr int kIdleLimitMs = 150;
    server->control("publish",
                    {{"game", "kestro"}, {"version", "1.6.0"}, {"padding_mb", kPaddingMb}});
    const json m = manifest();
    const std::string url = m["url"];
    const std::uint64_t size = m["size"];
    const std::uint64_t kept = size - (std::uint64_t{16} << 20);
    const fs::path destination = partial_download_path();
    fs::create_directories(destination.parent_path());

    server->fault(path_of(m), {{"drop_after", kept}, {"times", 1}});
    std::string validator;
    Continuation first;
    first.on_body = [&](const std::string& given, bool) { validator = given; };
    DownloadResult dropped =
        download_file(url, destination, nullptr, size, download_agent(), first);
    ASSERT_EQ(dropped.error, DownloadFailure{DownloadError::Stopped});
    ASSERT_EQ(fs::file_size(destination), kept);
    ASSERT_FALSE(validator.empty());

    server->fault(path_of(m), {{"idle_limit_ms", kIdleLimitMs}, {"times", 1}});
    server->control("requests/clear");
    Continuation rest;
    rest.from = ResumePoint{kept, validator};
    DownloadResult resumed = download_file(url, destination, nullptr, size, download_agent(), rest);
    EXPECT_EQ(resumed.error, std::nullopt);
    EXPECT_TRUE(resumed.continued);
    EXPECT_EQ(resumed.sha256, m["sha256"]);
    EXPECT_EQ(fs::file_size(destination), size);
    json asked = json::array();
    for (const json& r : server->requests()) asked.push_back(r["headers"].value("range", ""));
    EXPECT_EQ(asked, json::array({"bytes=" + std::to_string(kept) + "-"}));
}

// A validator that could add a header to the request is never sent: not from a record, where
// the kept bytes then start over from zero, and not by the HTTP layer at all.
TEST_F(Resumes, AValidatorWithALineBreakNeverReachesTheServer) {
    const std::string evil = "\"v\"\r\nX-Evil: 1";
    drop_after(size / 2);
    std::optional<PartialDownload> record = read_partial_record();
    ASSERT_TRUE(record);
    record->validator = evil;
    ASSERT_TRUE(write_partial_record(*record));
    EXPECT_FALSE(read_partial_record()) << "a record the server's own header would fail";
    ASSERT_EQ(run_install(job_for("kestro", m), nullptr), std::nullopt);
    EXPECT_EQ(ranges_asked(), std::vector<std::string>{""});
    expect_installed();

    server->control("requests/clear");
    const fs::path scratch = data_dir() / "scratch.zip";
    testing::write_file(scratch, "kept");
    Continuation given;
    given.from = ResumePoint{4, evil};
    DownloadResult whole =
        download_file(m["url"].get<std::string>(), scratch, nullptr, size, download_agent(), given);
    EXPECT_EQ(whole.error, std::nullopt);
    EXPECT_FALSE(whole.continued) << "asked for the whole file instead";
    HttpRequest request;
    request.url = m["url"];
    request.headers.emplace_back("If-Range", evil);
    HttpOutcome refused = http_stream(download_agent(), request, {});
    EXPECT_FALSE(refused.head);
    EXPECT_FALSE(refused.error.empty());
    for (const json& r : server->requests()) {
        EXPECT_FALSE(r["headers"].contains("x-evil"));
        EXPECT_FALSE(r["headers"].contains("range"));
    }
    EXPECT_EQ(server->requests().size(), 1u) << "the refused request never went out";
}

TEST(ResumeHeaders, OnlyAStrongValidatorAndAnExactTailCount) {
    auto head = [](std::map<std::string, std::string> headers) {
        return HttpHead{206, std::move(headers)};
    };
    struct ValidatorCase {
        std::map<std::string, std::string> headers;
        std::string validator;
    };
    const ValidatorCase validators[] = {
        {{{"etag", "\"abc\""}}, "\"abc\""},
        {{{"etag", "W/\"abc\""}, {"last-modified", "Tue, 15 Dec 2026 10:00:00 GMT"}},
         "Tue, 15 Dec 2026 10:00:00 GMT"},
        {{{"etag", "W/\"abc\""}}, ""},
        {{{"etag", "\"a\r\nX-Evil: 1\""}}, ""},
        {{}, ""},
    };
    for (const ValidatorCase& c : validators)
        EXPECT_EQ(resume_validator(head(c.headers)), c.validator);

    using Tail = std::optional<std::pair<std::uint64_t, std::uint64_t>>;
    const std::pair<std::string, Tail> ranges[] = {
        {"bytes 100-999/1000", std::pair<std::uint64_t, std::uint64_t>(100, 1000)},
        {"bytes 0-0/1", std::pair<std::uint64_t, std::uint64_t>(0, 1)},
        {"bytes 100-998/1000", std::nullopt},  // not up to the end
        {"bytes 100-999/*", std::nullopt},
        {"bytes 500-100/1000", std::nullopt},
        {"bytes -5-999/1000", std::nullopt},
        {"items 100-999/1000", std::nullopt},
        {"bytes 100-18446744073709551615/0", std::nullopt},
    };
    for (const auto& [text, tail] : ranges)
        EXPECT_EQ(tail_range(head({{"content-range", text}})), tail) << text;
    EXPECT_EQ(tail_range(head({})), std::nullopt);
}

}  // namespace
}  // namespace zumbra
