// The patch-notes picture pipeline on a large picture: a miss (download, decode, shrink to the
// card size, store, prune) and a hit (read and decode the stored file). Runs its own development
// web service on loopback and a private data folder.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "core/news_cache/news_cache.h"
#include "support/devserver.h"
#include "support/temp_dir.h"

namespace {

using zumbra::load_news_picture;
using zumbra::news_cache_file;

struct Fixture {
    zumbra::testing::ScopedAppData appdata;
    zumbra::testing::DevServer server;
    std::string key = server.base_url() + "/news/img/bench-4000x2000.jpg";
};

Fixture& fixture() {
    static Fixture* shared = new Fixture();
    return *shared;
}

void require_picture(benchmark::State& state, const std::string& key) {
    if (!load_news_picture(key)) state.SkipWithError("the picture did not load");
}

void BM_NewsPictureDownload(benchmark::State& state) {
    const std::string& key = fixture().key;
    // NOLINTNEXTLINE(clang-analyzer-deadcode.DeadStores): the loop variable only counts rounds.
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove(news_cache_file(key));
        state.ResumeTiming();
        require_picture(state, key);
    }
}
BENCHMARK(BM_NewsPictureDownload)->Unit(benchmark::kMillisecond);

void BM_NewsPictureCacheHit(benchmark::State& state) {
    const std::string& key = fixture().key;
    require_picture(state, key);
    // NOLINTNEXTLINE(clang-analyzer-deadcode.DeadStores): the loop variable only counts rounds.
    for (auto _ : state) require_picture(state, key);
}
BENCHMARK(BM_NewsPictureCacheHit)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Never the real home folder, even for the service's start-up.
    zumbra::testing::TempDir home;
    ::setenv("HOME", home.path.c_str(), 1);
    ::setenv("ZUMBRA_BUILD_DIR", ZUMBRA_BENCH_BUILD_DIR, 0);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    delete &fixture();
    return 0;
}
