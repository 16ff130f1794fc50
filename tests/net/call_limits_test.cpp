// Manifest checks, patch-notes loads and web-service calls give up after the JSON agent's
// 20 seconds when the service never answers, so none of them can hang for good. The three run
// side by side, so the suite waits the limit once.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "core/catalogue/catalogue.h"
#include "main/app/launcher_app.h"
#include "main/news/news.h"
#include "main/startup/command_line.h"
#include "main/update/update.h"
#include "main/webapi/api_request.h"
#include "support/devserver.h"
#include "support/temp_dir.h"
#include "support/test_app.h"

namespace zumbra {
namespace {

using namespace std::chrono_literals;

TEST(CallLimits, ManifestNewsAndApiCallsEndWhenTheServiceNeverAnswers) {
    testing::DevServer server;
    for (std::string_view path : {find_game("kestro").manifest_path, find_game("kestro").news_path,
                                  std::string_view("/v1/me")})
        server.fault(std::string(path), {{"hang", true}});
    testing::ScopedAppData appdata;
    testing::TestApp t;
    apply_base_overrides(CommandLine{
        {"zumbra-launcher", "--site=" + server.base_url(), "--api=" + server.base_url()}});
    // The start's own checks are left unrun; these three are the ones watched.
    t.app.checks_in_flight.clear();
    t.app.news_list_in_flight = false;
    const std::size_t before = t.log->spawned.size();
    start_manifest_check(t.app, "kestro", false);
    start_news_load(t.app);
    send_api_request(t.app, ApiKind::Me, "GET", "/v1/me", std::nullopt);
    ASSERT_EQ(t.log->spawned.size(), before + 3);

    std::vector<std::future<void>> calls;
    for (std::size_t i = before; i < t.log->spawned.size(); ++i)
        calls.push_back(std::async(std::launch::async, t.log->spawned[i]));
    // Far past the limit, but short of forever.
    const auto deadline = std::chrono::steady_clock::now() + 90s;
    bool all_ended = true;
    for (std::future<void>& call : calls)
        all_ended = call.wait_until(deadline) == std::future_status::ready && all_ended;
    EXPECT_TRUE(all_ended) << "a call still waits on a service that never answers";
    server.stop();  // lets a call that ignored its limit go, so the test can end
    for (std::future<void>& call : calls) call.wait();

    bool manifest_failed = false, news_empty = false, api_unanswered = false;
    while (std::optional<WorkerMessage> message = t.app.receiver.try_receive()) {
        if (auto* m = std::get_if<ManifestChecked>(&*message))
            manifest_failed = m->game_id == "kestro" && !m->result;
        else if (auto* n = std::get_if<NewsLoaded>(&*message))
            news_empty = n->entries.empty();
        else if (auto* a = std::get_if<ApiReply>(&*message))
            api_unanswered = a->kind == ApiKind::Me && a->status == 0;
    }
    EXPECT_TRUE(manifest_failed);
    EXPECT_TRUE(news_empty);
    EXPECT_TRUE(api_unanswered);
}

}  // namespace
}  // namespace zumbra
