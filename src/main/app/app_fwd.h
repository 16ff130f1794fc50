// Names a feature's header needs to declare functions on the launcher's state, without pulling
// in the whole state (and the libraries behind it) wherever the header goes. The feature's own
// source includes launcher_app.h.
#pragma once

#include <chrono>
#include <cstdint>

namespace zumbra {

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;

struct LauncherApp;
struct Manifest;
struct NewsItem;

// Worker messages (messages.h).
struct ManifestChecked;
struct NewsLoaded;
struct NewsImage;
struct DownloadProgress;
struct InstallFinished;
struct ApiReply;
struct TrayMenu;
struct UninstallFinished;
enum class ApiKind : std::uint8_t;

}  // namespace zumbra
