// Crash safety of installs, end to end: the real launcher is killed with SIGKILL at many moments
// of an update (download, unpack, swap, clean-up; or fetching and placing pieces) and started
// again. Whatever the moment, the
// disk must hold one whole build, old or new, never a mix; the next start must finish the
// update and leave no leftovers. A power cut is out of reach here (nothing is fsynced), but a
// crash, an OOM kill or a closed session looks exactly like this.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/chunks/build_index.h"
#include "core/locations/locations.h"
#include "core/net/http.h"
#include "core/platform/platform.h"
#include "core/text/ascii.h"
#include "main/startup/instance.h"
#include "support/build_paths.h"
#include "support/devserver.h"
#include "support/private_network.h"
#include "support/processes.h"
#include "support/temp_dir.h"

namespace zumbra {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using testing::Child;
using testing::child_environment;
using testing::find_program;
using testing::spawn;
using testing::VirtualDisplay;
using Seconds = std::chrono::duration<double>;

// Large enough that download and unpack take a visible share of a run, small enough that a
// dozen updates fit in the time a CI job allows.
constexpr int kPaddingMb = 64;
constexpr std::uint64_t kPaddingBytes = std::uint64_t{kPaddingMb} << 20;
// A launcher that hasn't finished by then is hung; it is killed and the test fails.
constexpr auto kRunDeadline = std::chrono::seconds(40);

const std::string kExe = "ZumbraKestro.exe";

double seconds_since(Clock::time_point start) {
    return Seconds(Clock::now() - start).count();
}

bool present(const fs::path& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

std::uint64_t size_of(const fs::path& path) {
    std::error_code ec;
    auto size = fs::file_size(path, ec);
    return ec ? 0 : size;
}

// ---- what is on disk ---------------------------------------------------------------------------

// What a complete install of a version holds, learned from the first, fully finished install.
struct Reference {
    std::string game_binary;  // the demo game's bytes
    std::string readme;
    std::string padding_sha256;
    // Builds in pieces grow other padding for each version: its digest, as their index gives it.
    std::map<std::string, std::string> padding_of_version;
};

std::map<std::string, fs::path> files_below(const fs::path& folder) {
    std::map<std::string, fs::path> files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_directory()) continue;
        files[fs::relative(it->path(), folder).generic_string()] = it->path();
    }
    return files;
}

// Empty when the folder holds exactly the build of that version, else what is wrong.
std::string install_problem(const fs::path& folder, const std::string& version,
                            const Reference& reference) {
    if (!present(folder)) return "no folder";
    auto files = files_below(folder);
    std::set<std::string> expected = {kExe, "data/readme.txt", "data/build.txt", "data/padding.bin",
                                      "version.txt"};
    std::string problems;
    for (const auto& [name, path] : files)
        if (!expected.count(name)) problems += " stray " + name + ";";
    for (const auto& name : expected)
        if (!files.count(name)) problems += " missing " + name + ";";
    if (!problems.empty()) return problems;

    if (testing::read_file(folder / "version.txt") != version)
        problems += " version.txt says \"" + testing::read_file(folder / "version.txt") + "\";";
    if (testing::read_file(folder / "data/build.txt") != version + "\n")
        problems +=
            " data/build.txt says \"" + testing::read_file(folder / "data/build.txt") + "\";";
    if (testing::read_file(folder / kExe) != reference.game_binary)
        problems += " the executable differs from the demo game;";
    struct stat info {};
    if (::stat((folder / kExe).c_str(), &info) != 0 || !(info.st_mode & S_IXUSR))
        problems += " the executable may not run;";
    if (testing::read_file(folder / "data/readme.txt") != reference.readme)
        problems += " data/readme.txt differs;";
    auto own_padding = reference.padding_of_version.find(version);
    const std::string& padding_sha256 = own_padding != reference.padding_of_version.end()
                                            ? own_padding->second
                                            : reference.padding_sha256;
    if (size_of(folder / "data/padding.bin") != kPaddingBytes)
        problems += " data/padding.bin has " +
                    std::to_string(size_of(folder / "data/padding.bin")) + " bytes;";
    else if (file_hash_text(folder / "data/padding.bin") != padding_sha256)
        problems += " data/padding.bin has other bytes;";
    return problems;
}

struct Folders {
    fs::path data;
    fs::path game, game_new, game_old;
    fs::path download;        // the bytes so far, kept for resuming
    fs::path resume_record;   // what they are
    fs::path whole_download;  // the whole, checked download until it is unpacked
    fs::path pieces_record;   // the index game_new is being filled from
    explicit Folders(const fs::path& data_folder)
        : data(data_folder / "ZumbraKestro"),
          game(data / "game"),
          game_new(data / "game_new"),
          game_old(data / "game_old"),
          download(data / "download.zip.partial"),
          resume_record(data / "download.zip.resume"),
          whole_download(data / "download.zip"),
          pieces_record(data / "game_pieces.txt") {}
};

// Names the moment of the install the disk shows (the leftovers tell how far it got), or fails
// the test when the player would be left with a broken or mixed game.
std::string judge_disk_after_kill(const Folders& at, const std::string& old_version,
                                  const std::string& new_version, std::uint64_t archive_size,
                                  const Reference& reference) {
    std::string leftovers;
    if (present(at.download))
        leftovers += " download.zip.partial " +
                     std::to_string(size_of(at.download) * 100 / archive_size) + "%";
    if (present(at.whole_download)) leftovers += " download.zip";
    if (present(at.game_new))
        leftovers += present(at.game_new / "version.txt") ? " game_new complete"
                     : present(at.game_new / "data/padding.bin")
                         ? " game_new with padding " +
                               std::to_string(size_of(at.game_new / "data/padding.bin") * 100 /
                                              kPaddingBytes) +
                               "%"
                         : " game_new";
    if (present(at.game_old)) leftovers += " game_old";
    if (leftovers.empty()) leftovers = " nothing";

    if (!present(at.game)) {
        std::string aside = install_problem(at.game_old, old_version, reference);
        EXPECT_EQ(aside, "") << "no install folder, and the old install moved aside is not whole;"
                             << " beside it:" << leftovers;
        return "between the two moves: old build in game_old; beside it:" + leftovers;
    }
    std::string as_old = install_problem(at.game, old_version, reference);
    if (as_old.empty()) return "old build " + old_version + " in place; beside it:" + leftovers;
    std::string as_new = install_problem(at.game, new_version, reference);
    if (as_new.empty()) return "new build " + new_version + " in place; beside it:" + leftovers;
    ADD_FAILURE() << "the install folder is neither build; as " << old_version << ":" << as_old
                  << " as " << new_version << ":" << as_new << "; beside it:" << leftovers;
    return "BROKEN";
}

// ---- the launcher ------------------------------------------------------------------------------

struct CrashSafety : ::testing::Test {
    std::optional<testing::ScopedAppData> appdata;
    std::optional<testing::DevServer> server;
    std::optional<VirtualDisplay> display;
    std::optional<Folders> at;
    Reference reference;
    fs::path demogame;
    int runs = 0;
    // Builds published in pieces too, each version with padding of its own.
    bool in_pieces = false;

    void SetUp() override {
        auto xvfb = find_program("Xvfb");
        if (!xvfb) GTEST_SKIP() << "Xvfb is not installed";
        if (auto taken = testing::ports_taken({kInstancePort})) GTEST_SKIP() << *taken;
        appdata.emplace();
        demogame = testing::devserver_binary().parent_path() / "zumbra-demogame";
        server.emplace(std::vector<std::string>{"--game-binary", demogame.string()});
        display.emplace(*xvfb, appdata->dir.path);
        at.emplace(appdata->data());
        reference.game_binary = testing::read_file(demogame);
        ASSERT_FALSE(reference.game_binary.empty()) << demogame;
    }

    // Offers a padded build of that version; answers the archive's size.
    std::uint64_t publish(const std::string& version) {
        nlohmann::json request = {
            {"game", "kestro"}, {"version", version}, {"padding_mb", kPaddingMb}};
        if (in_pieces) {
            request["pieces"] = true;
            request["padding_seed"] = reference.padding_of_version.size() + 1;
        }
        auto manifest = server->control("publish", request);
        EXPECT_EQ(manifest["game"], version);
        if (in_pieces) reference.padding_of_version[version] = padding_in_index(manifest);
        return manifest["size"].get<std::uint64_t>();
    }
    // The padding's digest as the build's index records it.
    static std::string padding_in_index(const nlohmann::json& manifest) {
        HttpReply reply = http_fetch(
            http_agent(), {"GET", manifest["index"].get<std::string>(), {}, {}}, kLargestIndexFile);
        std::optional<BuildIndex> index = read_index_file(
            {reinterpret_cast<const std::uint8_t*>(reply.body.data()), reply.body.size()});
        if (index)
            for (const IndexEntry& entry : index->entries)
                if (entry.name == "data/padding.bin") return hex_lower(entry.digest);
        ADD_FAILURE() << "the index of " << manifest["game"] << " doesn't read";
        return {};
    }
    // The bytes of packs asked for after the first `since` requests.
    std::uint64_t pack_bytes_since(std::size_t since) const {
        const nlohmann::json log = server->requests();
        std::uint64_t bytes = 0;
        for (std::size_t i = since; i < log.size(); ++i) {
            if (!log[i]["path"].get<std::string>().starts_with("/builds/packs/")) continue;
            const std::string range = log[i]["headers"].value("range", "");
            const std::size_t dash = range.find('-');
            if (!range.starts_with("bytes=") || dash == std::string::npos) continue;
            bytes +=
                std::stoull(range.substr(dash + 1)) - std::stoull(range.substr(6, dash - 6)) + 1;
        }
        return bytes;
    }

    Child start_launcher(const fs::path& shot, const std::string& name) {
        ++runs;
        fs::path base = appdata->dir.path / (std::to_string(runs) + "-" + name);
        return spawn({build_paths::launcher_exe, "--site=" + server->base_url(),
                      "--api=" + server->base_url(), "--shot=" + shot.string()},
                     child_environment(appdata->dir.path, appdata->data(), display->display),
                     base.string() + ".out", base.string() + ".err");
    }
    std::string output_of(const std::string& name, const char* stream) const {
        return testing::read_file(appdata->dir.path /
                                  (std::to_string(runs) + "-" + name + "." + stream));
    }

    // A whole run in screenshot mode; watch() sees the data folder while it runs. Answers the
    // printed line.
    std::string full_run(
        const std::string& name, const std::function<void(double)>& watch = [](double) {}) {
        fs::path shot = appdata->dir.path / "shot.png";
        auto start = Clock::now();
        Child launcher = start_launcher(shot, name);
        while (!launcher.reap(false)) {
            if (Clock::now() - start > kRunDeadline) {
                launcher.kill_and_reap();
                ADD_FAILURE() << name
                              << ": the launcher hung; standard error: " << output_of(name, "err");
                return {};
            }
            watch(seconds_since(start));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_TRUE(WIFEXITED(*launcher.status) && WEXITSTATUS(*launcher.status) == 0)
            << name << ": status " << *launcher.status
            << "; standard error: " << output_of(name, "err");
        std::string line = output_of(name, "out");
        std::string prefix = "shot saved: " + shot.string() + " | ";
        EXPECT_TRUE(line.starts_with(prefix)) << line;
        return line.starts_with(prefix) ? line.substr(prefix.size()) : line;
    }

    // Starts the launcher and SIGKILLs it once due() says so (seconds since the start). Answers
    // when the kill was sent, or nothing when the launcher ended before.
    std::optional<double> killed_run(const std::string& name,
                                     const std::function<bool(double)>& due) {
        auto start = Clock::now();
        Child launcher = start_launcher(appdata->dir.path / "killed.png", name);
        std::optional<double> killed_at;
        while (!launcher.reap(false)) {
            double now = seconds_since(start);
            if (due(now) || Clock::now() - start > kRunDeadline) {
                ::kill(launcher.pid, SIGKILL);
                killed_at = now;
                break;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        launcher.reap(true);
        if (killed_at && !(WIFSIGNALED(*launcher.status) && WTERMSIG(*launcher.status) == SIGKILL))
            killed_at.reset();  // it ended a moment before the signal
        return killed_at;
    }

    // A whole run that must install the version; answers when each step of the install first
    // showed on disk, in seconds after the start.
    std::map<std::string, double> watched_install(const std::string& version) {
        publish(version);
        std::map<std::string, double> seen;
        auto note = [&](const char* step, bool now_true, double when) {
            if (now_true && !seen.count(step)) seen[step] = when;
        };
        std::string line = full_run("install-" + version, [&](double when) {
            note("download starts", present(at->download), when);
            note("unpack starts", present(at->game_new), when);
            note("unpack ends", present(at->game_new / "version.txt"), when);
            note("swapped in", read_installed_version("kestro", kExe) == version, when);
        });
        EXPECT_EQ(line,
                  "status: Open Beta " + version + " is installed. Have fun! | button: PLAY\n");
        EXPECT_EQ(read_installed_version("kestro", kExe), version);
        return seen;
    }

    // The first version, installed by a whole run; its files become the reference.
    void install_first_version(const std::string& version) {
        watched_install(version);
        reference.readme = testing::read_file(at->game / "data/readme.txt");
        EXPECT_FALSE(reference.readme.empty());
        EXPECT_EQ(size_of(at->game / "data/padding.bin"), kPaddingBytes);
        reference.padding_sha256 = file_hash_text(at->game / "data/padding.bin");
        EXPECT_EQ(install_problem(at->game, version, reference), "");
    }

    // One update killed at a moment, then a whole run that must finish it. Answers what the kill
    // left on disk.
    // after_kill may change the disk the way a kill at a moment too short to hit would have.
    std::string kill_update(
        const std::string& old_version, const std::string& new_version,
        const std::function<bool(double, std::uint64_t)>& due,
        const std::function<void()>& after_kill = [] {}) {
        std::uint64_t archive_size = publish(new_version);
        std::optional<double> killed_at =
            killed_run("killed-" + new_version, [&](double now) { return due(now, archive_size); });
        if (killed_at) after_kill();
        std::string found = killed_at ? judge_disk_after_kill(*at, old_version, new_version,
                                                              archive_size, reference)
                                      : "the launcher had ended before the kill";

        // An update that was whole before the kill leaves nothing to install on the next start.
        bool was_done = read_installed_version("kestro", kExe) == new_version;
        std::string line = full_run("after-" + new_version);
        EXPECT_EQ(line, was_done ? "status: Up to date. Ready to play | button: PLAY\n"
                                 : "status: Open Beta " + new_version +
                                       " is installed. Have fun! | button: PLAY\n")
            << "after a kill with: " << found;
        EXPECT_EQ(install_problem(at->game, new_version, reference), "") << found;
        // Only the install's own working names count: the data folder holds other things too.
        for (const fs::path& leftover : {at->game_new, at->game_old, at->download,
                                         at->resume_record, at->whole_download, at->pieces_record})
            EXPECT_FALSE(present(leftover))
                << leftover.filename() << " left after a kill with: " << found;

        char when[32] = "-";
        if (killed_at) std::snprintf(when, sizeof when, "%.3f s", *killed_at);
        return new_version + ": killed at " + when + ": " + found;
    }
};

std::string version_number(int n) {
    return "1.0." + std::to_string(n);
}

TEST_F(CrashSafety, KillsSpreadOverTheInstallTimeLeaveOneWholeBuild) {
    install_first_version("1.0.0");
    ASSERT_FALSE(HasFailure()) << "the first install failed";
    // The first start in a fresh data folder is slower, so the clock is read on an update.
    auto seen = watched_install("1.0.1");
    ASSERT_TRUE(seen.count("download starts") && seen.count("swapped in"))
        << "the update was too quick to watch";
    ASSERT_FALSE(HasFailure()) << "the update without a kill failed";
    std::vector<std::pair<double, std::string>> timeline;
    for (const auto& [step, when] : seen) timeline.emplace_back(when, step);
    std::sort(timeline.begin(), timeline.end());
    for (const auto& [when, step] : timeline)
        std::printf("an update on this machine: %s at %.3f s\n", step.c_str(), when);

    // From a little before the download to a little after the swap, on this machine's clock.
    double from = seen["download starts"] * 0.9, to = seen["swapped in"] + 0.05;
    constexpr int kMoments = 6;
    std::string old_version = "1.0.1";
    for (int i = 0; i < kMoments; ++i) {
        double moment = from + (to - from) * i / (kMoments - 1);
        std::string new_version = version_number(i + 2);
        SCOPED_TRACE("killed " + std::to_string(moment) + " s after the start");
        std::string report = kill_update(old_version, new_version,
                                         [&](double now, std::uint64_t) { return now >= moment; });
        std::printf("%s\n", report.c_str());
        ASSERT_FALSE(HasFailure());
        old_version = new_version;
    }
}

TEST_F(CrashSafety, ADownloadKilledPartWayResumesOnTheNextStart) {
    install_first_version("1.0.0");
    ASSERT_FALSE(HasFailure()) << "the first install failed";
    const auto manifest = server->control(
        "publish", {{"game", "kestro"}, {"version", "1.0.1"}, {"padding_mb", kPaddingMb}});
    const std::uint64_t archive_size = manifest["size"];
    const std::string build_url = manifest["url"];
    std::optional<double> killed = killed_run(
        "killed-download", [&](double) { return size_of(at->download) >= archive_size * 4 / 10; });
    ASSERT_TRUE(killed) << "the launcher ended before the kill";
    ASSERT_TRUE(present(at->resume_record));
    const std::uint64_t kept = size_of(at->download);
    ASSERT_LT(kept, archive_size);
    server->control("requests/clear");

    EXPECT_EQ(full_run("resumed"),
              "status: Open Beta 1.0.1 is installed. Have fun! | button: PLAY\n");
    EXPECT_EQ(install_problem(at->game, "1.0.1", reference), "");
    std::vector<std::string> asked;
    for (const auto& request : server->requests())
        if (build_url.ends_with(request["path"].get<std::string>()))
            asked.push_back(request["headers"].value("range", ""));
    EXPECT_EQ(asked, std::vector<std::string>{"bytes=" + std::to_string(kept) + "-"})
        << "only the rest is asked for";
    for (const fs::path& leftover : {at->download, at->resume_record, at->whole_download})
        EXPECT_FALSE(present(leftover)) << leftover.filename();
}

// An update in pieces whose padding is all new: killed once most of its requests went out, and
// then at moments spread over the whole update. Every kill leaves one whole build, and the run
// after it fetches only what the killed one hadn't placed.
TEST_F(CrashSafety, KillsDuringAnUpdateInPiecesLeaveOneWholeBuildAndKeepWhatCame) {
    in_pieces = true;
    install_first_version("1.0.0");
    ASSERT_FALSE(HasFailure()) << "the first install failed";
    std::size_t mark = server->requests().size();
    auto seen = watched_install("1.0.1");
    const std::uint64_t whole = pack_bytes_since(mark);
    ASSERT_GE(whole, kPaddingBytes) << "the update fetched its new padding";
    ASSERT_TRUE(seen.count("unpack starts") && seen.count("swapped in"))
        << "the update was too quick to watch";

    // Packs hold about 4 MiB: with ten of some sixteen requests sent, at least six have come.
    std::uint64_t after_bytes = 0;
    const std::size_t before = server->requests().size();
    std::string report = kill_update("1.0.1", "1.0.2", [&](double, std::uint64_t) {
        const nlohmann::json log = server->requests();
        std::size_t packs = 0;
        for (std::size_t i = before; i < log.size(); ++i)
            packs += log[i]["path"].get<std::string>().starts_with("/builds/packs/");
        if (packs < 10) return false;
        mark = server->requests().size();
        return true;
    });
    after_bytes = pack_bytes_since(mark);
    std::printf("%s; the next run fetched %llu of %llu bytes\n", report.c_str(),
                static_cast<unsigned long long>(after_bytes),
                static_cast<unsigned long long>(whole));
    EXPECT_LE(after_bytes, whole * 3 / 4);
    ASSERT_FALSE(HasFailure());

    const double from = seen["unpack starts"] * 0.9, to = seen["swapped in"] + 0.05;
    constexpr int kMoments = 4;
    std::string old_version = "1.0.2";
    for (int i = 0; i < kMoments; ++i) {
        const double moment = from + (to - from) * i / (kMoments - 1);
        const std::string new_version = version_number(i + 3);
        SCOPED_TRACE("killed " + std::to_string(moment) + " s after the start");
        std::printf("%s\n", kill_update(old_version, new_version, [&](double now, std::uint64_t) {
                                return now >= moment;
                            }).c_str());
        ASSERT_FALSE(HasFailure());
        old_version = new_version;
    }
}

TEST_F(CrashSafety, KillsAtEachStepOnDiskLeaveOneWholeBuild) {
    install_first_version("1.0.0");
    ASSERT_FALSE(HasFailure()) << "the first install failed";
    const Folders& on = *at;
    struct Step {
        const char* when;
        std::function<bool(std::uint64_t archive_size)> reached;
    };
    std::vector<Step> steps = {
        {"the download begins", [&](std::uint64_t) { return present(on.download); }},
        {"the download is half way",
         [&](std::uint64_t size) { return size_of(on.download) >= size / 2; }},
        {"the unpack begins", [&](std::uint64_t) { return present(on.game_new); }},
        {"the unpack is half way",
         [&](std::uint64_t) {
             return size_of(on.game_new / "data/padding.bin") >= kPaddingBytes / 2;
         }},
        {"the download is deleted after the unpack",
         [&](std::uint64_t) { return present(on.game_new) && !present(on.whole_download); }},
        {"the old build is moved aside", [&](std::uint64_t) { return present(on.game_old); }},
    };
    std::string old_version = "1.0.0";
    int n = 0;
    for (const Step& step : steps) {
        std::string new_version = version_number(++n);
        SCOPED_TRACE(std::string("killed when ") + step.when);
        std::string report = kill_update(
            old_version, new_version,
            [&](double, std::uint64_t archive_size) { return step.reached(archive_size); });
        std::printf("when %s: %s\n", step.when, report.c_str());
        ASSERT_FALSE(HasFailure());
        old_version = new_version;
    }

    // Between the two renames of the swap lie microseconds, too few for any kill to hit. So the
    // state is made by hand from a kill half way through the unpack: the staged build finished
    // and marked as the launcher would (only build.txt and the marker differ between versions),
    // the download gone, and the old build moved aside with no install folder left.
    std::string new_version = version_number(++n);
    SCOPED_TRACE("killed between the two moves of the swap");
    std::string report = kill_update(
        old_version, new_version,
        [&](double, std::uint64_t) {
            return size_of(on.game_new / "data/padding.bin") >= kPaddingBytes / 2;
        },
        [&] {
            if (install_problem(on.game, old_version, reference) != "") return;
            fs::remove_all(on.game_new);
            fs::copy(on.game, on.game_new, fs::copy_options::recursive);
            testing::write_file(on.game_new / "data/build.txt", new_version + "\n");
            testing::write_file(on.game_new / "version.txt", new_version);
            ASSERT_EQ(install_problem(on.game_new, new_version, reference), "");
            fs::remove(on.download);
            fs::rename(on.game, on.game_old);
        });
    std::printf("between the two moves: %s\n", report.c_str());
    EXPECT_NE(report.find("between the two moves"), std::string::npos)
        << "the kill came after the swap, so the state wasn't reached";
}

}  // namespace
}  // namespace zumbra
