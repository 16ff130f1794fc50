// zumbra-update-bench: what updates in pieces cost next to the whole archive, on a build of the
// reference build's mix (460 MiB in 40 files, 60% incompressible, 40% text-like) whose largest
// file is 256 MiB. bench/update starts the development web service on a site folder and runs
// this; it publishes each version there with the publishing tool and installs with the
// launcher's own install code into scratch data folders.
//
//   zumbra-update-bench --work DIR --site DIR --base-url URL [--mib N]
//
// Prints one line per case (bytes fetched, requests, seconds) and exits 1 when a target is
// missed.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/install/install.h"
#include "core/json/json.h"
#include "core/locations/locations.h"
#include "core/net/http.h"
#include "main/install/install_messages.h"
#include "main/update/manifest.h"
#include "publish.h"

namespace {

namespace fs = std::filesystem;
using namespace zumbra;
using Clock = std::chrono::steady_clock;

// The seed decides the whole sequence, so trees built from the same seed and size hold the same
// bytes in every run.
struct Random {
    std::uint64_t state;
    std::uint64_t next() {  // splitmix64
        std::uint64_t z = (state += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
};

// Fills whole 8-byte words only, so a size that is not a multiple of 8 ends in zero bytes: for 20
// bytes, two words are written and the last 4 stay zero.
std::string noise(std::uint64_t size, Random& random) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
        std::uint64_t word = random.next();
        std::memcpy(bytes.data() + i, &word, 8);
    }
    return bytes;
}

std::string text(std::uint64_t size, Random& random) {
    static constexpr std::array<std::string_view, 16> words = {
        "harbour", "lantern", "market", "winter", "camera", "player", "vehicle", "texture",
        "shader",  "return",  "local",  "value",  "speed",  "health", "spawn",   "quest"};
    std::string bytes;
    // The last round can overshoot by a few bytes (a word of up to 7 letters plus " = 9999\n"),
    // hence the spare room here and the cut to the exact size after the loop.
    bytes.reserve(size + 64);
    while (bytes.size() < size) {
        std::uint64_t r = random.next();
        bytes += words[r % words.size()];
        // Separate bits of one draw pick the word, decide whether a number follows (one time in
        // four) and give the number, so each round costs a single call. Line breaks come only
        // after numbers.
        bytes += (r >> 8) % 4 == 0 ? " = " + std::to_string((r >> 16) % 10000) + "\n" : " ";
    }
    bytes.resize(size);
    return bytes;
}

// The files of the build by name, with their bytes.
using Tree = std::map<std::string, std::string>;

// Key of the file that cases (a) and (c) alter; it must be the name reference_tree stores, as
// indexing a map with another would add an empty file.
constexpr const char* kBig = "data/packs/big.pak";

// Builds 40 files whose sizes add up to exactly `mib` MiB. `mib` has to be at least 8: the big
// file takes at most half, the program takes 4 MiB, and the unsigned remainder would wrap below
// that.
Tree reference_tree(std::uint64_t mib) {
    Random random{0x7a756d627261ull};
    Tree tree;
    const std::uint64_t total = mib << 20;
    // With the default 460 MiB the half is smaller, so the big file has 230 MiB; the 256 MiB cap
    // applies from 512 MiB up.
    const std::uint64_t big = std::min<std::uint64_t>(256ull << 20, total / 2);
    // One generator feeds the files in turn, so changing a size or the order here changes the
    // bytes of every file made after it.
    tree[kBig] = noise(big, random);
    tree["ZumbraKestro.exe"] = noise(4u << 20, random);
    std::uint64_t left = total - big - (4u << 20);
    const int others = 38;
    for (int i = 0; i < others; ++i) {
        // Each file takes 0.5, 1 or 1.5 times the average of what is left, and the last takes the
        // rest, so no rounding is lost. At 460 MiB, 226 MiB remain for 38 files and the first gets
        // about 3 MiB.
        const std::uint64_t size =
            i + 1 == others ? left
                            : left / static_cast<std::uint64_t>(others - i) * (1 + i % 3) / 2;
        left -= size;
        char name[64];
        const bool is_text = i % 5 >= 3;
        std::snprintf(name, sizeof name,
                      is_text ? "data/scripts/script%02d.txt" : "data/packs/pack%02d.bin", i);
        tree[name] = is_text ? text(size, random) : noise(size, random);
    }
    return tree;
}

void write_tree(const Tree& tree, const fs::path& folder) {
    // Clears the folder first, so files of an earlier run cannot end up in the published version.
    fs::remove_all(folder);
    for (const auto& [name, bytes] : tree) {
        fs::create_directories((folder / name).parent_path());
        std::ofstream(folder / name, std::ios::binary)
            .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
}

struct Bench {
    fs::path work;
    fs::path site;
    std::string base_url;
    // Raised by report for each missed target; main turns it into the exit code.
    int failures = 0;

    // Publishes the tree as `version` and returns the manifest it left in latest.json. Each call
    // reads that file before the next version is published, so main keeps one manifest per version
    // and can offer any of them later. The unpacked tree is deleted again to save disk space. An
    // unparsable manifest comes back as JSON null.
    nlohmann::json publish(const std::string& version, const Tree& tree) {
        const fs::path from = work / ("tree-" + version);
        write_tree(tree, from);
        publish::GameRelease release{"kestro", version, from, site, base_url, std::nullopt};
        publish::publish_game(release);
        fs::remove_all(from);
        const std::string text = read_whole(site / "launcher/latest.json");
        return parse_json(text).value_or(nlohmann::json());
    }
    static std::string read_whole(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // The service's request log from entry `since` on: requests and bytes of ranges asked for.
    std::pair<std::size_t, std::uint64_t> traffic_since(std::size_t since) const {
        HttpReply reply =
            http_fetch(http_agent(), {"GET", base_url + "/_control/requests", {}, {}}, 1u << 30);
        nlohmann::json log = parse_json(reply.body).value_or(nlohmann::json::array());
        std::size_t requests = 0;
        std::uint64_t bytes = 0;
        for (std::size_t i = since; i < log.size(); ++i) {
            const std::string path = log[i]["path"];
            // Requests under /launcher/ are not game data and are left out of both figures.
            if (path.starts_with("/launcher/")) continue;
            ++requests;
            const std::string range = log[i]["headers"].value("range", "");
            const std::size_t dash = range.find('-');
            // Both ends of a range are inclusive, hence the + 1: "bytes=100-199" counts as 100
            // bytes. A request without a range still counts as a request but adds no bytes.
            if (range.starts_with("bytes=") && dash != std::string::npos)
                bytes += std::stoull(range.substr(dash + 1)) -
                         std::stoull(range.substr(6, dash - 6)) + 1;
        }
        return {requests, bytes};
    }
    // The log's current length, taken before an install as the mark for traffic_since. Nothing
    // else may use the service in between, or its requests are counted too.
    std::size_t log_all() const {
        HttpReply reply =
            http_fetch(http_agent(), {"GET", base_url + "/_control/requests", {}, {}}, 1u << 30);
        return parse_json(reply.body).value_or(nlohmann::json::array()).size();
    }

    // Turns a manifest into a job for the whole archive or, with `pieces`, for an install in
    // pieces. The manifest must be valid: value() throws on JSON null, and read_manifest's result
    // is used unchecked.
    static InstallJob job_of(const nlohmann::json& m, bool pieces) {
        InstallJob job{"kestro",
                       m.value("url", ""),
                       m.value("sha256", ""),
                       m.value("game", ""),
                       {},
                       m.value("size", std::uint64_t{0})};
        if (pieces) job.pieces = read_manifest(m)->pieces;
        return job;
    }

    struct Outcome {
        double seconds = 0;
        std::uint64_t received = 0;  // bytes that arrived
        std::uint64_t planned = 0;   // what the install set out to fetch
        std::size_t requests = 0;
        std::uint64_t asked = 0;  // bytes of the ranges asked for
        bool ok = false;
    };

    // One install into the data folder (APPDATA) `data`; a stop once `stop_after` bytes came.
    Outcome install(const fs::path& data, const InstallJob& job,
                    std::optional<std::uint64_t> stop_after = std::nullopt) {
        // The install finds its data folder through this variable, so it has to be set before each
        // run.
        setenv("APPDATA", data.c_str(), 1);
        std::stop_source stop;
        HttpAgent agent = download_agent();
        agent.stop = stop.get_token();
        Outcome outcome;
        // Both log requests, this one and the one in traffic_since, fall outside the timed span.
        const std::size_t mark = log_all();
        auto progress = [&](std::uint64_t received, std::uint64_t total) {
            outcome.received = std::max(outcome.received, received);
            outcome.planned = total;
            if (stop_after && received >= *stop_after) stop.request_stop();
        };
        const Clock::time_point start = Clock::now();
        std::optional<InstallFailure> failure = run_install(job, progress, agent);
        outcome.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        outcome.ok = !failure;
        std::tie(outcome.requests, outcome.asked) = traffic_since(mark);
        // A run that was told to stop is expected to fail, so only other failures are printed.
        if (failure && !stop_after)
            std::cerr << "update-bench: install failed: " << install_error_text(*failure) << "\n";
        return outcome;
    }

    void copy_data(const fs::path& from, const fs::path& to) {
        fs::remove_all(to);
        fs::copy(from, to, fs::copy_options::recursive);
        // Flushes the copy to disk now, so that its write-back does not slow the timed install
        // that follows.
        sync();
    }

    void report(const char* what, const Outcome& o, const std::string& target, bool met) {
        std::printf("%-44s %10.1f KiB fetched %6zu requests %8.2f s   %s%s\n", what,
                    static_cast<double>(o.received) / 1024.0, o.requests, o.seconds, target.c_str(),
                    met ? "" : "   MISSED");
        if (!met) ++failures;
    }
};

}  // namespace

int main(int argc, char** argv) {
    std::map<std::string, std::string> options = {{"--mib", "460"}};
    // Takes arguments strictly in name and value pairs; a later duplicate wins.
    for (int i = 1; i + 1 < argc; i += 2) options[argv[i]] = argv[i + 1];
    if (!options.count("--work") || !options.count("--site") || !options.count("--base-url")) {
        std::cerr << "usage: zumbra-update-bench --work DIR --site DIR --base-url URL [--mib N]\n";
        return 2;
    }
    Bench bench{options["--work"], options["--site"], options["--base-url"]};
    const std::uint64_t mib = std::stoull(options["--mib"]);
    // Half the big file's size, so this has to follow the formula in reference_tree: 115 MiB into
    // the file at the default 460.
    const std::uint64_t middle = std::min<std::uint64_t>(256ull << 20, (mib << 20) / 2) / 2;

    std::printf("update-bench: writing and publishing the versions (%llu MiB)\n",
                static_cast<unsigned long long>(mib));
    const Tree v1 = reference_tree(mib);
    const nlohmann::json m1 = bench.publish("1.0.0", v1);
    Tree va = v1;  // (a) one byte in the middle of the big file
    // Flipping a bit guarantees a different byte, and the file keeps its length.
    va[kBig][middle] ^= 0x01;
    const nlohmann::json ma = bench.publish("1.0.1", va);
    // Built on 1.0.1, so against 1.0.0 it differs in three files: the big one and the two below.
    // Case (d) relies on that.
    Tree vb = va;  // (b) 5% of the files replaced: two of the forty
    Random other{42};
    std::uint64_t changed = 0;
    for (const char* name : {"data/packs/pack00.bin", "data/packs/pack06.bin"}) {
        vb[name] = noise(vb[name].size(), other);
        changed += vb[name].size();
    }
    const nlohmann::json mb = bench.publish("1.0.2", vb);
    // Starts from 1.0.0 again, so the insertion is the only difference. Everything behind it moves
    // by 1 MiB with its content unchanged.
    Tree vc = v1;  // (c) 1 MiB inserted in the middle of the big file
    const std::string inserted = noise(1u << 20, other);
    vc[kBig].insert(middle, inserted);
    const nlohmann::json mc = bench.publish("1.0.3", vc);

    const fs::path installed = bench.work / "v1-installed";
    const fs::path scratch = bench.work / "data";

    // A first install both ways, side by side.
    Bench::Outcome zip_full, pieces_full;
    // The two ways alternate and the faster run of each counts, which dampens disturbances from
    // the machine. Pieces go second because the copy below needs `scratch` to hold that install.
    for (int run = 0; run < 2; ++run) {
        fs::remove_all(scratch);
        Bench::Outcome z = bench.install(scratch, Bench::job_of(m1, false));
        fs::remove_all(scratch);
        Bench::Outcome p = bench.install(scratch, Bench::job_of(m1, true));
        if (run == 0 || z.seconds < zip_full.seconds) zip_full = z;
        if (run == 0 || p.seconds < pieces_full.seconds) pieces_full = p;
    }
    bench.copy_data(scratch, installed);  // v1 in place, from pieces
    bench.report("first install, whole archive", zip_full, "(reference)", zip_full.ok);
    // The comparison allows 5% for timing noise: against 20 s for the archive, 21 s still passes.
    bench.report("first install in pieces", pieces_full, "target: no slower than the archive",
                 pieces_full.ok && pieces_full.seconds <= zip_full.seconds * 1.05);

    // Puts a fresh copy of `from` into `scratch`, untimed, and updates it to `m`. The result stays
    // in `scratch` until the next case overwrites it.
    auto update = [&](const fs::path& from, const nlohmann::json& m) {
        bench.copy_data(from, scratch);
        return bench.install(scratch, Bench::job_of(m, true));
    };
    Bench::Outcome a = update(installed, ma);
    bench.report("(a) one byte changed in a 256 MiB file", a, "target: <= 256 KiB",
                 a.ok && a.received <= 256u << 10);
    // (b) and (f) start from 1.0.1, the version before theirs; the others from 1.0.0.
    const fs::path installed_a = bench.work / "va-installed";
    // Has to come straight after (a), while `scratch` still holds the updated 1.0.1.
    bench.copy_data(scratch, installed_a);
    Bench::Outcome b = update(installed_a, mb);
    char target[160];
    std::snprintf(target, sizeof target, "target: <= 1.3 x %.0f KiB changed, <= 0.5 x %.2f s",
                  static_cast<double>(changed) / 1024.0, zip_full.seconds);
    bench.report("(b) 5% of the files replaced", b, target,
                 b.ok && b.received <= changed * 13 / 10 && b.seconds <= zip_full.seconds / 2);
    Bench::Outcome c = update(installed, mc);
    bench.report("(c) 1 MiB inserted in a 256 MiB file", c, "target: <= 2 MiB",
                 c.ok && c.received <= 2u << 20);
    Bench::Outcome d = update(installed, mb);  // installed: 1.0.0; offered: 1.0.2, two on
    bench.report("(d) from two versions back (1.0.0 to 1.0.2)", d, "(about (a) + (b))", d.ok);

    // (e) one byte flipped in each of ten files, then the same version again.
    bench.copy_data(installed, scratch);
    int flipped = 0;
    // The map runs in name order, so the ten are the program, the big file and the first eight
    // packs, all of them noise.
    for (const auto& [name, bytes] : v1) {
        if (flipped == 10) break;
        const fs::path file = scratch / "ZumbraKestro/game" / name;
        std::fstream io(file, std::ios::in | std::ios::out | std::ios::binary);
        io.seekg(static_cast<std::streamoff>(bytes.size() / 2));
        char byte = 0;
        io.read(&byte, 1);
        byte = static_cast<char>(byte ^ 0x01);
        // Reading moved the position on by one, and a file stream needs a seek between reading and
        // writing; this puts the altered byte back where it came from.
        io.seekp(static_cast<std::streamoff>(bytes.size() / 2));
        io.write(&byte, 1);
        ++flipped;
    }
    Bench::Outcome e = bench.install(scratch, Bench::job_of(m1, true));
    bench.report("(e) repair of 10 files with a byte flipped", e, "target: <= 10 x 256 KiB",
                 e.ok && e.received <= 10u * (256u << 10));

    // (f) (b) stopped ten times along the way, then finished.
    bench.copy_data(installed_a, scratch);
    Bench::Outcome f;
    // Stops at 1/11, 2/11 and so on up to 10/11 of what (b) received: at 1 to 10 MiB if that was
    // 11 MiB. `scratch` is not reset in between, so each run starts from what the one before left.
    for (int k = 1; k <= 10; ++k) {
        Bench::Outcome cut = bench.install(scratch, Bench::job_of(mb, true),
                                           b.received * static_cast<std::uint64_t>(k) / 11);
        f.received += cut.received;
        f.requests += cut.requests;
        f.seconds += cut.seconds;
    }
    Bench::Outcome last = bench.install(scratch, Bench::job_of(mb, true));
    f.received += last.received;
    f.requests += last.requests;
    f.seconds += last.seconds;
    // Only the final run has to succeed. The bytes of all eleven are summed, so anything fetched
    // twice counts against the allowance of 10 x 256 KiB.
    f.ok = last.ok;
    std::snprintf(target, sizeof target, "target: <= %.0f KiB of (b) + 10 pieces",
                  static_cast<double>(b.received) / 1024.0);
    bench.report("(f) (b) with ten kills", f, target,
                 f.ok && f.received <= b.received + 10u * (256u << 10));
    return bench.failures == 0 ? 0 : 1;
}
