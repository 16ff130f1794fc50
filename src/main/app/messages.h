// Everything a worker thread can tell the UI thread. Variant order is the tag order.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/image/image.h"
#include "core/install/install.h"
#include "core/platform/platform.h"
#include "main/app/channel.h"
#include "main/update/manifest.h"

namespace zumbra {

// A manifest check finished; result is absent when the fetch failed or the document was no
// usable manifest.
struct ManifestChecked {
    std::string game_id;
    std::optional<Manifest> result;
    bool play_after = false;
};
// The patch-notes list of one load (at most three entries; empty on failure).
struct NewsLoaded {
    std::uint32_t generation = 0;
    std::vector<nlohmann::json> entries;
};
// A patch-notes picture, ready for upload (premultiplied RGBA).
struct NewsImage {
    std::string url;
    std::uint32_t generation = 0;
    std::size_t index = 0;
    Image picture;
};
// Download progress; total 0 means unknown.
struct DownloadProgress {
    std::uint64_t received = 0;
    std::uint64_t total = 0;
    // The download's first report. Its bytes may have come before this run (a resumed
    // download starts at what was kept), so it only sets where the speed is measured from.
    bool first = false;
};
// An install ended; error is absent on success.
struct InstallFinished {
    std::string game_id;
    std::optional<InstallFailure> error;
};
// A self-update ended without replacing this launcher, which runs on.
struct SelfUpdateFailed {
    std::string error;
    // The release's digest when that same release would fail again (its program can't be taken
    // out, or it failed to start, died or ran another version): it is never started again.
    std::string refused_sha256{};
    // The previous program couldn't be put back over a release that failed; tried again later.
    bool restore_failed = false;
    // The instance port, taken back after the new launcher had it; nothing when it was kept.
    std::shared_ptr<platform::Socket> listener{};
};
// Which web-service call a request or reply belongs to.
enum class ApiKind : std::uint8_t { Me, Login, Signup, Logout };
// A web-service reply; status 0 when no response arrived. Carries the session the request was
// sent with, so a late answer about an earlier session can be told apart.
struct ApiReply {
    ApiKind kind = ApiKind::Me;
    std::uint16_t status = 0;
    nlohmann::json body;
    std::string account_id;
    std::string account_token;
};
struct ShowWindow {};
struct UpdateRequested {
    std::string game_id;
};
// Tray menu position: 0 Open, 1 Play, 2 Check for updates.
struct TrayMenu {
    std::uint8_t item = 0;
};
// Sent by the timer thread only to make a frame run.
struct Tick {};
// A game's install folder was deleted (as far as it would go).
struct UninstallFinished {
    std::string game_id;
};

using WorkerMessage = std::variant<ManifestChecked, NewsLoaded, NewsImage, DownloadProgress,
                                   InstallFinished, SelfUpdateFailed, ApiReply, ShowWindow,
                                   UpdateRequested, TrayMenu, Tick, UninstallFinished>;

using MessageSender = Sender<WorkerMessage>;
using MessageReceiver = Receiver<WorkerMessage>;

}  // namespace zumbra
