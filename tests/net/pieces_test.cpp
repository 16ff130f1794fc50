// Installing builds published in pieces from the development web service: a first install and an
// update that fetch only the pieces the player lacks, an attempt cut off and taken up again, a
// repair that fetches only what is damaged, and every fault of a server that can't serve pieces
// ending in the whole archive instead.
#include <gtest/gtest.h>

#include <functional>
#include <stop_token>

#include "core/chunks/build_index.h"
#include "core/install/install.h"
#include "core/install/pieces_install.h"
#include "core/locations/locations.h"
#include "core/net/http.h"
#include "core/text/ascii.h"
#include "main/update/manifest.h"
#include "net/installs_fixture.h"
#include "support/temp_dir.h"

namespace zumbra {
namespace {

using install_tests::Installs;
using nlohmann::json;
namespace fs = std::filesystem;

struct Pieces : Installs {
    // The padding's bytes grow from the seed: pieces of another seed are new to the service.
    json publish(const std::string& version, std::uint64_t padding_mb, std::uint64_t seed = 1) {
        server->control("publish", {{"game", "kestro"},
                                    {"version", version},
                                    {"padding_mb", padding_mb},
                                    {"padding_seed", seed},
                                    {"pieces", true}});
        return manifest();
    }
    static InstallJob pieces_job(const json& m) {
        InstallJob job = job_for("kestro", m);
        std::optional<Manifest> read = read_manifest(m);
        if (read) job.pieces = read->pieces;
        return job;
    }
    BuildIndex index_of(const json& m) const {
        HttpReply reply = http_fetch(http_agent(), {"GET", m["index"].get<std::string>(), {}, {}},
                                     kLargestIndexFile);
        std::optional<BuildIndex> index = read_index_file(
            {reinterpret_cast<const std::uint8_t*>(reply.body.data()), reply.body.size()});
        if (!index) throw std::runtime_error("the service's index doesn't read");
        return *index;
    }
    std::string pack_path(const BuildIndex& index, std::uint32_t pack) const {
        return "/builds/packs/" + hex_lower(index.packs[pack].digest) + ".pack";
    }

    // What the service was asked for after the first `since` requests.
    struct Traffic {
        std::size_t index = 0;
        std::size_t archive = 0;
        std::size_t unranged_packs = 0;
        std::uint64_t pack_bytes = 0;  // ranges asked for
    };
    Traffic traffic_since(std::size_t since, const json& m) const {
        const json log = server->requests();
        Traffic t;
        for (std::size_t i = since; i < log.size(); ++i) {
            const std::string path = log[i]["path"];
            if (path == path_of(m)) ++t.archive;
            if (path.starts_with("/builds/indexes/")) ++t.index;
            if (!path.starts_with("/builds/packs/")) continue;
            const json& headers = log[i]["headers"];
            if (!headers.contains("range")) {
                ++t.unranged_packs;
                continue;
            }
            const std::string range = headers["range"];  // "bytes=FIRST-LAST"
            const std::size_t dash = range.find('-');
            t.pack_bytes +=
                std::stoull(range.substr(dash + 1)) - std::stoull(range.substr(6, dash - 6)) + 1;
        }
        return t;
    }
    std::size_t log_size() const { return server->requests().size(); }
    static std::string installed(const std::string& name) {
        return testing::read_file(install_dir("kestro") / name);
    }
};

TEST_F(Pieces, AnUpdateFetchesOnlyThePiecesThePlayerLacks) {
    const json first = publish("2.0.0", 6);
    ASSERT_TRUE(first.contains("index"));
    std::vector<std::pair<std::uint64_t, std::uint64_t>> reports;
    std::size_t mark = log_size();
    ASSERT_EQ(run_install(pieces_job(first),
                          [&](std::uint64_t got, std::uint64_t total) {
                              reports.emplace_back(got, total);
                          }),
              std::nullopt);
    Traffic t = traffic_since(mark, first);
    EXPECT_EQ(t.archive, 0u);
    EXPECT_EQ(t.index, 1u);
    EXPECT_EQ(t.unranged_packs, 0u);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.front().first, 0u) << "the first report comes at once";
    EXPECT_EQ(reports.back().second, t.pack_bytes) << "progress counts the bytes fetched";
    EXPECT_EQ(read_installed_version("kestro", "ZumbraKestro.exe"), "2.0.0");
    EXPECT_EQ(installed("data/build.txt"), "2.0.0\n");
    EXPECT_EQ(fs::file_size(install_dir("kestro") / "data/padding.bin"), 6u << 20);
    EXPECT_EQ(
        fs::status(exe_path("kestro", "ZumbraKestro.exe")).permissions() & fs::perms::owner_exec,
        fs::perms::owner_exec);
    EXPECT_EQ(leftovers(), std::vector<std::string>{"game"});

    // The next version changes one small file: its piece is all that travels.
    const json second = publish("2.0.1", 6);
    mark = log_size();
    ASSERT_EQ(run_install(pieces_job(second), nullptr), std::nullopt);
    t = traffic_since(mark, second);
    EXPECT_EQ(t.archive, 0u);
    EXPECT_GT(t.pack_bytes, 0u);
    EXPECT_LT(t.pack_bytes, 64u << 10);
    EXPECT_EQ(installed("data/build.txt"), "2.0.1\n");
    EXPECT_EQ(read_installed_version("kestro", "ZumbraKestro.exe"), "2.0.1");

    // The installed files are the archive's, byte for byte.
    const std::vector<std::string> names = {"ZumbraKestro.exe", "data/build.txt", "data/readme.txt",
                                            "data/padding.bin"};
    std::vector<std::string> from_pieces;
    for (const std::string& name : names) from_pieces.push_back(installed(name));
    ASSERT_FALSE(run_install(job_for("kestro", second), nullptr));  // the archive, as before
    for (std::size_t i = 0; i < names.size(); ++i)
        EXPECT_TRUE(installed(names[i]) == from_pieces[i]) << names[i];
}

TEST_F(Pieces, AnAttemptCutOffKeepsItsPiecesForTheNext) {
    const json m = publish("3.0.0", 12);
    std::stop_source stop;
    HttpAgent agent = download_agent();
    agent.stop = stop.get_token();
    std::uint64_t planned = 0;
    std::size_t mark = log_size();
    std::optional<InstallFailure> cut = run_install(
        pieces_job(m),
        [&](std::uint64_t got, std::uint64_t total) {
            planned = total;
            if (got > total / 2) stop.request_stop();
        },
        agent);
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->code, InstallError::Download);
    EXPECT_TRUE(fs::exists(pieces_record_path("kestro")));
    EXPECT_FALSE(fs::exists(exe_path("kestro", "ZumbraKestro.exe")));
    const std::uint64_t first_bytes = traffic_since(mark, m).pack_bytes;
    // What a kill can leave in the folder besides pieces: a temporary file half written, a
    // folder of another name, and (where the system makes them) a link. None of it is the build.
    const fs::path staging = staging_dir("kestro");
    testing::write_file(staging / ".version.txt.4242.3.tmp", "3.0");
    testing::write_file(staging / "data/old/notes.txt", "stray");
    std::error_code link_ec;
    fs::create_symlink(data_dir(), staging / "data/elsewhere", link_ec);

    mark = log_size();
    ASSERT_EQ(run_install(pieces_job(m), nullptr), std::nullopt);
    const Traffic second = traffic_since(mark, m);
    EXPECT_EQ(second.archive, 0u);
    // Only what the cut attempt didn't keep travels again (a request cut in the middle counts
    // whole in the log, so the two may add up to a little more than the plan).
    EXPECT_LT(second.pack_bytes, planned - planned / 3);
    EXPECT_LE(second.pack_bytes + first_bytes, planned + (16u << 20));
    EXPECT_EQ(read_installed_version("kestro", "ZumbraKestro.exe"), "3.0.0");
    EXPECT_FALSE(fs::exists(pieces_record_path("kestro")));
    EXPECT_EQ(leftovers(), std::vector<std::string>{"game"});
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(install_dir("kestro")))
        names.push_back(entry.path().lexically_relative(install_dir("kestro")).generic_string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names,
              (std::vector<std::string>{"ZumbraKestro.exe", "data", "data/build.txt",
                                        "data/padding.bin", "data/readme.txt", "version.txt"}));
}

// The new build takes the installed build's unchanged files as they are, without a copy; an
// update cut off half way must still leave every installed file as it was, the one of the same
// size and other bytes too.
TEST_F(Pieces, AnUpdateCutOffLeavesTheInstalledBuildAsItWas) {
    ASSERT_EQ(run_install(pieces_job(publish("6.0.0", 8, 1)), nullptr), std::nullopt);
    const std::vector<std::string> names = {"ZumbraKestro.exe", "data/build.txt", "data/readme.txt",
                                            "data/padding.bin"};
    std::vector<std::string> before;
    for (const std::string& name : names) before.push_back(installed(name));

    const json m = publish("6.0.1", 8, 2);
    std::stop_source stop;
    HttpAgent agent = download_agent();
    agent.stop = stop.get_token();
    std::size_t mark = log_size();
    ASSERT_TRUE(run_install(
        pieces_job(m),
        [&](std::uint64_t got, std::uint64_t total) {
            if (got > total / 2) stop.request_stop();
        },
        agent));
    const std::uint64_t cut_bytes = traffic_since(mark, m).pack_bytes;
    EXPECT_EQ(read_installed_version("kestro", "ZumbraKestro.exe"), "6.0.0");
    for (std::size_t i = 0; i < names.size(); ++i)
        EXPECT_TRUE(installed(names[i]) == before[i]) << names[i] << " changed";

    mark = log_size();
    ASSERT_EQ(run_install(pieces_job(m), nullptr), std::nullopt);
    EXPECT_EQ(read_installed_version("kestro", "ZumbraKestro.exe"), "6.0.1");
    EXPECT_EQ(installed("data/build.txt"), "6.0.1\n");
    EXPECT_TRUE(installed("data/readme.txt") == before[2]);
    EXPECT_TRUE(installed("ZumbraKestro.exe") == before[0]);
    EXPECT_FALSE(installed("data/padding.bin") == before[3]);
    EXPECT_EQ(installed("data/padding.bin").size(), 8u << 20);
    // What the cut attempt placed stays: the rest of the new padding is all that travels
    // again (the cut one's requests in flight count whole in the log).
    EXPECT_GT(cut_bytes, 4u << 20);
    EXPECT_LT(traffic_since(mark, m).pack_bytes, 6u << 20);
    EXPECT_EQ(leftovers(), std::vector<std::string>{"game"});
}

TEST_F(Pieces, ARepairFetchesOnlyTheDamagedPieces) {
    const json m = publish("4.0.0", 8);
    ASSERT_EQ(run_install(pieces_job(m), nullptr), std::nullopt);
    const fs::path padding = install_dir("kestro") / "data/padding.bin";
    const std::string good = testing::read_file(padding);
    std::string damaged = good;
    damaged[damaged.size() / 3] ^= 0x01;
    testing::write_file(padding, damaged);
    fs::remove(install_dir("kestro") / "data/readme.txt");

    const std::size_t mark = log_size();
    ASSERT_EQ(run_install(pieces_job(m), nullptr), std::nullopt);
    const Traffic t = traffic_since(mark, m);
    EXPECT_EQ(t.archive, 0u);
    EXPECT_LE(t.pack_bytes, 3u * (256u << 10));
    EXPECT_EQ(testing::read_file(padding), good);
    EXPECT_TRUE(fs::exists(install_dir("kestro") / "data/readme.txt"));
}

TEST_F(Pieces, ADamagedPieceIsFetchedAgainAndTwiceDamagedGivesTheArchive) {
    for (bool once : {true, false}) {
        SCOPED_TRACE(once ? "damaged once" : "damaged every time");
        server->control("reset");
        fs::remove_all(install_dir("kestro"));
        // Padding no earlier publish had: its packs are new and fetched whole.
        const json m = publish(once ? "5.0.0" : "5.0.1", 4, once ? 50 : 51);
        const BuildIndex index = index_of(m);
        // The pack of the padding's middle piece holds new pieces only, all fetched; the service
        // spoils the middle of what it sends.
        std::uint32_t largest = 0;
        for (const IndexEntry& entry : index.entries) {
            if (entry.name != "data/padding.bin") continue;
            std::uint64_t offset = 0;
            for (std::uint32_t c : entry.chunks) {
                offset += index.chunks[c].raw_size;
                largest = index.chunks[c].pack;
                if (offset >= entry.size / 2) break;
            }
        }
        json fault = {{"wrong_digest", true}};
        if (once) fault["times"] = 1;
        server->fault(pack_path(index, largest), fault);
        const std::size_t mark = log_size();
        ASSERT_EQ(run_install(pieces_job(m), nullptr), std::nullopt);
        EXPECT_EQ(traffic_since(mark, m).archive, once ? 0u : 1u);
        EXPECT_GE(requests_for(pack_path(index, largest)), 2u) << "the damaged piece came again";
        EXPECT_EQ(read_installed_version("kestro", "ZumbraKestro.exe"), m["game"]);
        EXPECT_EQ(fs::file_size(install_dir("kestro") / "data/padding.bin"), 4u << 20);
        server->control("fault", {{"path", pack_path(index, largest)}, {"clear", true}});
    }
}

TEST_F(Pieces, AServerThatCantServePiecesGivesTheArchive) {
    struct Case {
        const char* what;
        std::function<void(const json& m, const BuildIndex& index)> spoil;
    };
    const Case cases[] = {
        {"ranges ignored",
         [&](const json&, const BuildIndex& index) {
             for (std::uint32_t p = 0; p < index.packs.size(); ++p)
                 server->fault(pack_path(index, p), {{"ignore_range", true}});
         }},
        {"a pack missing",
         [&](const json&, const BuildIndex& index) {
             server->fault(pack_path(index, 0), {{"status", 404}});
         }},
        {"no index",
         [&](const json& m, const BuildIndex&) {
             server->fault(m["index"].get<std::string>().substr(server->base_url().size()),
                           {{"status", 404}});
         }},
        {"an index of other bytes",
         [&](const json& m, const BuildIndex&) {
             json other = m;
             other["index_sha256"] = std::string(64, '0');
             server->control("manifest", {{"game", "kestro"}, {"json", other}});
         }},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server->control("reset");
        fs::remove_all(install_dir("kestro"));
        json m = publish("6.0." + std::to_string(n++), 2);
        c.spoil(m, index_of(m));
        m = manifest();
        const std::size_t mark = log_size();
        ASSERT_EQ(run_install(pieces_job(m), nullptr), std::nullopt);
        EXPECT_EQ(traffic_since(mark, m).archive, 1u);
        EXPECT_EQ(read_installed_version("kestro", "ZumbraKestro.exe"), m["game"]);
        EXPECT_FALSE(fs::exists(pieces_record_path("kestro")));
        EXPECT_EQ(leftovers(), std::vector<std::string>{"game"});
    }
}

}  // namespace
}  // namespace zumbra
