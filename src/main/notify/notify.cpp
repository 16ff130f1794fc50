#include "main/notify/notify.h"

namespace zumbra {

// Notifications are not offered yet.
void announce_new_version(LauncherApp&, const nlohmann::json&) {}

}  // namespace zumbra
