// Installing demo builds from the development web service: the happy path, every failure text
// with what it leaves on disk, and a swap put right after a crash (full disks, locked folders and
// descriptor limits: install_linux_test.cpp).
#include <gtest/gtest.h>

#include <thread>

#include "core/install/install.h"
#include "core/install/pieces_install.h"
#include "core/locations/locations.h"
#include "core/net/fetch_json.h"
#include "core/platform/platform.h"
#include "core/text/path_text.h"
#include "main/app/launcher_app.h"
#include "main/install/install_game.h"
#include "net/installs_fixture.h"
#include "support/devserver.h"
#include "support/os_support.h"
#include "support/processes.h"
#include "support/temp_dir.h"
#include "support/test_app.h"
#include "support/zip_files.h"

namespace zumbra {
namespace {

using install_tests::download_failed;
using install_tests::Installs;
using nlohmann::json;
using testing::DevServer;
using testing::ScopedAppData;
namespace fs = std::filesystem;

// The second run goes over the build the first one put in place, so one test covers both the
// install and the update, and each must end with the game folder alone.
TEST_F(Installs, InstallAndUpdateLeaveOnlyTheGame) {
    json first = manifest();
    std::vector<std::pair<std::uint64_t, std::uint64_t>> reports;
    // Each call is kept in order, because the check further down is on the last pair: the bar has
    // to end full, with received and total both at the manifest's size.
    auto progress = [&](std::uint64_t received, std::uint64_t total) {
        reports.emplace_back(received, total);
    };
    ASSERT_EQ(run_install(job_for("kestro", first), progress), std::nullopt);
    fs::path exe = exe_path("kestro", "ZumbraKestro.exe");
    EXPECT_EQ(read_installed_version("kestro", "ZumbraKestro.exe"), first["game"]);
    EXPECT_EQ(testing::read_file(install_dir("kestro") / "version.txt"), first["game"])
        << "no line end";
    // Masking with owner_exec tests that one bit, so the other rights may be whatever the system
    // gives.
    EXPECT_EQ(fs::status(exe).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
    // This has to be an ASSERT, since back() on an empty vector is undefined.
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(),
              (std::pair<std::uint64_t, std::uint64_t>(first["size"], first["size"])));
    EXPECT_EQ(leftovers(), std::vector<std::string>{"game"});

    server->control("publish", {{"game", "kestro"}, {"version", "1.5.0"}});
    json second = manifest();
    second["sha256"] = testing::upper(second["sha256"].get<std::string>());  // any letter case
    ASSERT_EQ(run_install(job_for("kestro", second), nullptr), std::nullopt);
    EXPECT_EQ(read_installed_version("kestro", "ZumbraKestro.exe"), "1.5.0");
    EXPECT_EQ(leftovers(), std::vector<std::string>{"game"});
}

// Each case runs one broken install over a working one and compares the failure, the installed
// version and the folder's contents. Only a transfer that stops partway keeps its partial file and
// resume record; a refused status, a digest mismatch or an unreadable archive leaves the game
// alone. The cases share one data folder in table order, so "damaged bytes" starts with the
// partial download that "stalled body" left and must still end without it.
TEST_F(Installs, FailuresKeepTheOldInstallAndSayWhatHappened) {
    struct Case {
        const char* name;
        json fault;  // on the build's path
        bool wrong_digest_in_manifest;
        InstallFailure failure;
        // Compared as a whole list, so the names must stand in the order leftovers() returns them.
        std::vector<std::string> left;  // what the data folder holds afterwards
    };
    const Case cases[] = {
        {"404",
         {{"status", 404}},
         false,
         download_failed(DownloadError::HttpStatus, 404),
         {"game"}},
        {"dropped mid-body",
         {{"drop_after", 5000}},
         false,
         download_failed(DownloadError::Stopped),
         {"download.zip.partial", "download.zip.resume", "game"}},
        {"stalled body",
         {{"stall", true}},
         false,
         download_failed(DownloadError::Stopped),
         {"download.zip.partial", "download.zip.resume", "game"}},
        {"damaged bytes",
         {{"wrong_digest", true}},
         false,
         {InstallError::DigestMismatch},
         {"game"}},
        {"wrong digest in the manifest",
         json::object(),
         true,
         {InstallError::DigestMismatch},
         {"game"}},
        {"not a zip", {{"body_bytes", 3000}}, false, {InstallError::OpenFailed}, {"game"}},
    };
    install_kestro();
    std::string installed = read_installed_version("kestro", "ZumbraKestro.exe");
    // A copy of the agent used for builds with only the stall limit changed, so the stalled case
    // ends after about two seconds and the rest behaves as a normal download.
    HttpAgent quick_stall = download_agent();
    quick_stall.stall_limit = std::chrono::seconds(2);
    for (const Case& c : cases) {
        // The case with an empty fault sets none of its own, so it counts on this reset to drop
        // the fault of the case before it.
        server->control("reset");
        json m = manifest();
        // Faults are set by path, so the service's address is cut off the front of the URL. This
        // needs a URL that starts with base_url(); substr throws if the URL is the shorter of the
        // two.
        std::string build_path = m["url"].get<std::string>().substr(server->base_url().size());
        if (!c.fault.empty()) server->fault(build_path, c.fault);
        InstallJob job = job_for("kestro", m);
        // Here the served bytes stay right and the job is wrong, the reverse of "damaged bytes";
        // both must end in the same failure.
        if (c.wrong_digest_in_manifest) job.sha256 = std::string(64, '0');
        // The 3000 bytes served can't match the manifest's digest. With the digest left in the
        // job, the case would end as a DigestMismatch and never reach the opening of the archive.
        if (c.fault.contains("body_bytes")) job.sha256.clear();  // get past the digest
        EXPECT_EQ(run_install(job, nullptr, quick_stall), c.failure) << c.name;
        EXPECT_EQ(read_installed_version("kestro", "ZumbraKestro.exe"), installed) << c.name;
        EXPECT_EQ(leftovers(), c.left) << c.name;
    }
}

// The job still carries the manifest's size, but the progress total comes from the response:
// without a Content-Length it stays 0 from the first report to the last, and the manifest's figure
// is not put in its place.
TEST_F(Installs, NoContentLengthReportsTotalZero) {
    json m = manifest();
    server->fault(m["url"].get<std::string>().substr(server->base_url().size()),
                  {{"no_content_length", true}});
    std::vector<std::uint64_t> totals;
    ASSERT_EQ(run_install(job_for("kestro", m),
                          [&](std::uint64_t, std::uint64_t total) { totals.push_back(total); }),
              std::nullopt);
    // With no reports at all, the count below would compare 0 with 0 and pass.
    ASSERT_FALSE(totals.empty());
    EXPECT_EQ(std::count(totals.begin(), totals.end(), 0u), static_cast<long>(totals.size()));
}

// The job's size is a hard ceiling on the download. The faults pad the body past it, by one byte
// or by 8 MiB, with and without a Content-Length, so the excess has to be noticed both from the
// header and while the bytes come in.
TEST_F(Installs, ADownloadNeverBringsMoreThanTheManifestSays) {
    install_kestro();
    const std::string before = testing::read_file(exe_path("kestro", "ZumbraKestro.exe"));
    server->control("publish", {{"game", "kestro"}, {"version", "1.5.0"}});
    const json m = manifest();
    const std::uint64_t size = m["size"];
    struct Case {
        const char* name;
        json fault;
        std::uint64_t announced;  // the job's size; 0 = none, the ceiling applies
    };
    const Case cases[] = {
        {"one byte more, announced", {{"pad_to", size + 1}}, size},
        {"one byte more, not announced", {{"pad_to", size + 1}, {"no_content_length", true}}, size},
        {"megabytes more, not announced",
         {{"pad_to", size + (8u << 20)}, {"no_content_length", true}},
         size},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server->fault(path_of(m), c.fault);
        InstallJob job = job_for("kestro", m);
        job.size = c.announced;
        // Holds the highest count reported. It may stay 0 when the announced length alone is
        // enough to refuse the download, which the check below accepts.
        std::uint64_t most = 0;
        auto progress = [&](std::uint64_t received, std::uint64_t) {
            most = std::max(most, received);
        };
        EXPECT_EQ(run_install(job, progress), download_failed(DownloadError::TooLarge));
        EXPECT_LE(most, size) << "nothing past the size is kept";
        EXPECT_EQ(read_installed_version("kestro", "ZumbraKestro.exe"), "1.4.2");
        EXPECT_EQ(testing::read_file(exe_path("kestro", "ZumbraKestro.exe")), before);
        // Unlike a download that stopped, one that is too large leaves no partial file or record
        // to continue from.
        EXPECT_EQ(leftovers(), std::vector<std::string>{"game"});
    }

    // The same bound holds for any limit given, with or without a length announced.
    for (bool announced : {true, false}) {
        SCOPED_TRACE(announced ? "announced" : "not announced");
        // The fault is asked for twice because each pass downloads twice: once with a limit one
        // byte short, once with the exact size.
        server->fault(path_of(m), {{"no_content_length", !announced}, {"times", 2}});
        fs::path file = data_dir() / "probe.zip";
        // The limit is inclusive: for a build of 1000 bytes, a limit of 999 fails and removes the
        // file, while the call below with 1000 brings it whole.
        EXPECT_EQ(download_file(m["url"].get<std::string>(), file, nullptr, size - 1).error,
                  DownloadFailure{DownloadError::TooLarge});
        EXPECT_FALSE(fs::exists(file));
        DownloadResult whole = download_file(m["url"].get<std::string>(), file, nullptr, size);
        EXPECT_EQ(whole.error, std::nullopt);
        EXPECT_EQ(whole.sha256, m["sha256"]);
        // Removed so that the next pass starts without the file and its check for a missing one
        // means something.
        fs::remove(file);
    }

    // Exactly the announced size installs.
    server->control("requests/clear");
    ASSERT_EQ(run_install(job_for("kestro", m), nullptr), std::nullopt);
    EXPECT_EQ(read_installed_version("kestro", "ZumbraKestro.exe"), "1.5.0");
}

TEST_F(Installs, NoRoomOnTheDiskFailsBeforeTheDownload) {
    install_kestro();
    json m = manifest();
    InstallJob job = job_for("kestro", m);
    job.size = 1ull << 60;  // more than any disk
    // install_kestro() has already fetched a build, so the log is emptied first; the count of zero
    // below then speaks of this attempt alone.
    server->control("requests/clear");
    EXPECT_EQ(run_install(job, nullptr), InstallFailure{InstallError::NoRoom});
    EXPECT_EQ(requests_for(path_of(m)), 0u);
    EXPECT_EQ(read_installed_version("kestro", "ZumbraKestro.exe"), "1.4.2");
    EXPECT_EQ(leftovers(), std::vector<std::string>{"game"});
}

TEST_F(Installs, OverlappingArchivesAreRefusedAndTheOldInstallStays) {
    install_kestro();
    const std::string before = testing::read_file(exe_path("kestro", "ZumbraKestro.exe"));
    testing::TempDir temp;
    const fs::path bomb = temp.path / "overlap.zip";
    // 200 entries sharing one 64 KiB kernel: 16 KiB of headers over the kernel, 12 MiB unpacked.
    testing::write_file(bomb, testing::overlapping_zip_bytes(200, std::string(64 << 10, 'k')));
    // Published as a regular build, the archive gets a manifest that describes it correctly. The
    // download and its digest therefore pass, and the refusal comes from reading the archive
    // itself.
    server->control(
        "publish",
        {{"game", "kestro"}, {"version", "6.6.6"}, {"archive", testing::service_path(bomb)}});
    EXPECT_EQ(run_install(job_for("kestro", manifest()), nullptr),
              InstallFailure{InstallError::OpenFailed});
    EXPECT_EQ(read_installed_version("kestro", "ZumbraKestro.exe"), "1.4.2");
    EXPECT_EQ(testing::read_file(exe_path("kestro", "ZumbraKestro.exe")), before);
    EXPECT_EQ(leftovers(), std::vector<std::string>{"game"});
}

// Recovery goes by which folders it finds. This test builds three states by hand, one after the
// other in the same data folder: the old install aside with no game folder, both present, and a
// game folder beside staged pieces.
TEST_F(Installs, AnInstallCutOffMidSwapIsPutRight) {
    install_kestro();
    // A crash between moving the old install aside and moving the new one in.
    fs::rename(install_dir("kestro"), aside_dir("kestro"));
    fs::create_directories(staging_dir("kestro"));
    // With no game folder in place, the one set aside is moved back. The empty staging folder must
    // not be taken for a finished install.
    recover_interrupted_install("kestro");
    EXPECT_EQ(read_installed_version("kestro", "ZumbraKestro.exe"), "1.4.2");
    EXPECT_FALSE(fs::exists(aside_dir("kestro")));

    // A crash after the new one was in place but before the old one (or the record of the
    // pieces it was filled from) was deleted.
    fs::remove_all(staging_dir("kestro"));
    // The game folder is in place this time, so the copy set aside is surplus and is deleted, not
    // restored. With no staging folder left, the pieces record refers to nothing and goes as well.
    fs::create_directories(aside_dir("kestro"));
    testing::write_file(aside_dir("kestro") / "old.bin", "x");
    testing::write_file(pieces_record_path("kestro"), std::string(64, 'a'));
    recover_interrupted_install("kestro");
    EXPECT_FALSE(fs::exists(aside_dir("kestro")));
    EXPECT_FALSE(fs::exists(pieces_record_path("kestro")));
    EXPECT_EQ(read_installed_version("kestro", "ZumbraKestro.exe"), "1.4.2");

    // Pieces kept for the next attempt keep their record.
    testing::write_file(staging_dir("kestro") / "data" / "padding.bin", "pieces");
    // The record has the same content as in the state before; what differs is that the staging
    // folder now holds a file, so the record is still of use.
    testing::write_file(pieces_record_path("kestro"), std::string(64, 'a'));
    recover_interrupted_install("kestro");
    EXPECT_TRUE(fs::exists(pieces_record_path("kestro")));
}

TEST_F(Installs, ABuildWithoutTheProgramIsRefusedBeforeTheSwap) {
    install_kestro();
    const std::string program = testing::read_file(exe_path("kestro", "ZumbraKestro.exe"));
    testing::TempDir scratch;
    const fs::path archive = scratch.path / "build.zip";
    // The archive has a program, but only as bin/ZumbraKestro. Which name the job asks for
    // therefore decides between refusal and success.
    testing::write_file(archive, testing::zip_bytes({{"data/level1.bin", "level"},
                                                     {"bin/ZumbraKestro", "#!/bin/sh\n", 0100755}},
                                                    scratch.path / "scratch.zip"));
    server->control(
        "publish",
        {{"game", "kestro"}, {"version", "2.0.0"}, {"archive", testing::service_path(archive)}});
    const InstallFailure refused{InstallError::ProgramMissing};
    struct Case {
        const char* name;
        std::string exe;  // the job's program; empty: the catalogue's
        std::optional<InstallFailure> result;
    };
    // The refused names are chosen to fool a plain existence check. From the staging folder,
    // "../game/ZumbraKestro.exe" leads to the old install's program; joining an absolute path to a
    // folder gives the absolute path itself; and "bin" exists but is a folder. The accepted name
    // must come last, because it replaces the 1.4.2 build that the other cases expect to find.
    const Case cases[] = {
        {"the catalogue's name", "", refused},
        {"the manifest's name", "Kestro.exe", refused},
        {"a name that climbs out to the old install", "../game/ZumbraKestro.exe", refused},
        {"an absolute name", path_text(exe_path("kestro", "ZumbraKestro.exe")), refused},
        {"a folder by the program's name", "bin", refused},
        {"the manifest's name in a subfolder", "bin/ZumbraKestro", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InstallJob job = job_for("kestro", manifest());
        job.exe_name = c.exe;
        EXPECT_EQ(run_install(job, nullptr), c.result);
        EXPECT_EQ(leftovers(), std::vector<std::string>{"game"});
        if (c.result) {
            EXPECT_EQ(read_installed_version("kestro", "ZumbraKestro.exe"), "1.4.2");
            EXPECT_EQ(testing::read_file(exe_path("kestro", "ZumbraKestro.exe")), program);
        } else {
            // The version is looked up together with the program's path, so the subfolder name
            // that was installed has to be given here too.
            EXPECT_EQ(read_installed_version("kestro", "bin/ZumbraKestro"), "2.0.0");
        }
    }
}

// A build may hold a long name deep in its folders, past Windows' old MAX_PATH once below the
// games folder: it installs, is replaced by the next install and is uninstalled like any other.
TEST_F(Installs, ABuildWithPathsPastTheOldLimitInstallsAndUninstalls) {
    // The name is 12 + 236 = 248 characters. With a separator, an install folder path of 11 or
    // more brings the whole to 260, which the ASSERT below confirms. The last part alone, at 236,
    // stays under the usual limit of 255 for a single name.
    const std::string deep = "data/levels/" + std::string(236, 'n');
    testing::TempDir scratch;
    const fs::path archive = scratch.path / "build.zip";
    testing::write_file(archive,
                        testing::zip_bytes({{"ZumbraKestro.exe", "program"}, {deep, "level"}},
                                           scratch.path / "scratch.zip"));
    server->control(
        "publish",
        {{"game", "kestro"}, {"version", "2.0.0"}, {"archive", testing::service_path(archive)}});
    InstallJob job = job_for("kestro", manifest());
    job.exe_name = "ZumbraKestro.exe";
    ASSERT_GE(path_text(install_dir("kestro") / path_from_text(deep)).size(), 260u);
    for (int round = 0; round < 2; ++round) {  // the second replaces the first, deleting it
        SCOPED_TRACE(round);
        ASSERT_EQ(run_install(job, nullptr), std::nullopt);
        EXPECT_EQ(read_installed_version("kestro", "ZumbraKestro.exe"), "2.0.0");
        std::optional<platform::File> level =
            platform::open_file_below(install_dir("kestro"), path_from_text(deep));
        ASSERT_TRUE(level);
        EXPECT_EQ(platform::file_size(*level).value_or(0), 5u);
        // Closes the file before the next round replaces the folder; on Windows an open file can
        // keep its folder from being renamed or deleted.
        level.reset();
        EXPECT_EQ(leftovers(), std::vector<std::string>{"game"});
    }
    // What uninstalling does.
    EXPECT_TRUE(platform::remove_tree(install_dir("kestro")));
    EXPECT_TRUE(leftovers().empty());
}

// The launcher ending while a download runs: its install worker is stopped and joined, and the
// install it cut off leaves the previous build in place.
TEST_F(Installs, AnEndingLauncherStopsTheDownloadAndKeepsTheOldInstall) {
    install_kestro();
    const std::string before = read_installed_version("kestro", "ZumbraKestro.exe");
    json m = manifest();
    const std::uint64_t size = m["size"];
    // About ten seconds for the whole build, far longer than the stop may take.
    server->fault(path_of(m),
                  {{"trickle_ms", 100}, {"trickle_bytes", std::max<std::uint64_t>(1, size / 100)}});
    m["game"] = "9.9.9";  // what the install would mark, had it gone through
    // Held in an optional so that the test can destroy the launcher at a moment of its choosing,
    // while the download is still running.
    auto t = std::make_optional<testing::TestApp>();
    // The test app only records the tasks it is given; the system's spawn really runs the install
    // on a worker.
    t->app.effects.spawn = system_effects().spawn;
    t->app.manifest = read_manifest(m);
    start_install(t->app, t->start);
    // A progress message proves that bytes are arriving, so the launcher ends in mid-download and
    // not before it began. Messages of other kinds are taken off the queue and dropped on the way.
    ASSERT_TRUE(testing::eventually([&] {
        std::optional<WorkerMessage> message = t->app.receiver.try_receive();
        return message && std::holds_alternative<DownloadProgress>(*message);
    })) << "the download is under way";

    // The version is read straight afterwards with no wait, so the worker has to be finished by
    // the time this returns.
    t.reset();  // the launcher ends
    EXPECT_EQ(read_installed_version("kestro", "ZumbraKestro.exe"), before);
    EXPECT_TRUE(fs::exists(exe_path("kestro", "ZumbraKestro.exe")));
}

// The install worker's reports as the frame loop receives them, stamped on arrival.
TEST_F(Installs, ProgressFollowsTheBytesAtMostFourTimesASecond) {
    using namespace std::chrono_literals;
    // A build of its own, so its size doesn't depend on how the demo game was compiled.
    testing::TempDir temp;
    const fs::path archive = temp.path / "small.zip";
    std::string noise(150 << 10, '\0');
    // A fixed seed gives the same bytes on every run. The unsigned arithmetic wraps by definition,
    // and the top byte is taken because the low bits of such a generator repeat after short
    // cycles.
    std::uint32_t state = 1;
    for (char& c : noise) {
        state = state * 1664525u + 1013904223u;
        c = static_cast<char>(state >> 24);
    }
    testing::write_file(archive,
                        testing::zip_bytes({{"ZumbraKestro.exe", "#!/bin/sh\nexit 0\n", 0100755},
                                            {"data/noise.bin", noise, 0100644, ZIP_CM_STORE}},
                                           temp.path / "scratch.zip"));
    server->control(
        "publish",
        {{"game", "kestro"}, {"version", "7.0.0"}, {"archive", testing::service_path(archive)}});
    const json m = manifest();
    const std::uint64_t size = m["size"];
    // If reports went out only when the buffer filled, a build smaller than the buffer would bring
    // a single one at the end. Seeing several shows that they follow the bytes as they arrive.
    ASSERT_LT(size, 256u << 10) << "the build must fit the download buffer for this to tell";
    // About forty pieces over about two seconds.
    server->fault(path_of(m),
                  {{"trickle_ms", 50}, {"trickle_bytes", std::max<std::uint64_t>(1, size / 40)}});
    testing::TestApp t;
    t.app.manifest = read_manifest(m);
    start_install(t.app, t.start);
    ASSERT_TRUE(t.app.busy);
    // The recorded task is run on a thread of the test's own, which leaves this thread free to
    // play the frame loop and receive.
    std::thread worker(t.log->spawned.back());

    struct Report {
        // The time of arrival, not of sending, which is why the spacing checks at the end leave
        // some slack.
        Clock::time_point at;
        DownloadProgress progress;
    };
    std::vector<Report> reports;
    std::optional<InstallFinished> finished;
    const auto begun = Clock::now();
    while (!finished && Clock::now() - begun < 120s) {
        // Empties the queue on each turn, so a report waits little longer than the 2 ms sleep
        // before it is stamped, a small error beside the 100 ms tested below.
        while (std::optional<WorkerMessage> message = t.app.receiver.try_receive()) {
            if (auto* p = std::get_if<DownloadProgress>(&*message))
                reports.push_back({Clock::now(), *p});
            else if (auto* f = std::get_if<InstallFinished>(&*message))
                finished = std::move(*f);
        }
        std::this_thread::sleep_for(2ms);
    }
    const auto ended = Clock::now();
    // Joined before the first ASSERT that follows: a failing ASSERT returns from the test, and
    // destroying a thread that is still joinable terminates the program.
    worker.join();

    ASSERT_TRUE(finished);
    EXPECT_EQ(finished->error, std::nullopt);
    EXPECT_EQ(read_installed_version("kestro", "ZumbraKestro.exe"), m["game"]);
    ASSERT_GE(reports.size(), 2u) << "a slow download moves the bar while it runs";
    EXPECT_GT(reports.front().progress.received, 0u);
    EXPECT_LT(reports.front().progress.received, size / 2) << "the first piece is reported at once";
    int bunched = 0;
    for (std::size_t i = 0; i < reports.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(reports[i].progress.total, size);
        EXPECT_LE(reports[i].progress.received, size);
        if (i == 0) continue;
        // Strictly more than the report before, so no count is sent twice, not even at the end.
        EXPECT_GT(reports[i].progress.received, reports[i - 1].progress.received);
        if (reports[i].at - reports[i - 1].at < 100ms) ++bunched;
    }
    // Sent 250 ms apart; a receiver held up once may take two together, but not more.
    EXPECT_LE(bunched, 1);
    // For a run of 2 seconds this allows 2000 / 250 + 2 = 10 reports. The two extra leave room for
    // the one sent at the very start and one at the end.
    EXPECT_LE(reports.size(), static_cast<std::size_t>((ended - begun) / 250ms) + 2);
}

TEST_F(Installs, DownloadsReplaceLinksPlantedInTheDataFolder) {
    if (!testing::links_supported()) GTEST_SKIP() << "this system makes no symbolic links";
    testing::TempDir outside;
    const fs::path target = outside.path / "target.bin";
    testing::write_file(target, "precious");
    fs::create_directories(data_dir());
    for (const char* name : {"download.zip", "launcher_update.zip"})
        testing::make_link(target, data_dir() / name);

    // The build is downloaded to download.zip, where a link now stands; the launcher_update.zip
    // link is met by the direct download that follows.
    install_kestro();
    DownloadResult update =
        download_file(manifest()["url"].get<std::string>(), data_dir() / "launcher_update.zip",
                      nullptr, kLargestBuildDownload);
    EXPECT_EQ(update.error, std::nullopt);
    // symlink_status looks at the entry itself. status would follow a link that had survived and
    // report its regular target, so the check would pass either way.
    EXPECT_EQ(fs::symlink_status(data_dir() / "launcher_update.zip").type(),
              fs::file_type::regular);
    EXPECT_EQ(testing::read_file(target), "precious");
}

}  // namespace
}  // namespace zumbra
