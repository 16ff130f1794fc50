// Free disk space on Linux.
// Implemented: free_space, from statvfs: the blocks an unprivileged user may still fill.
// Missing: disk quotas are not taken into account.
#include <sys/statvfs.h>

#include "core/platform/platform.h"

namespace zumbra::platform {

std::optional<std::uint64_t> free_space(const std::filesystem::path& folder) {
    struct statvfs info {};
    if (::statvfs(folder.c_str(), &info) != 0) return std::nullopt;
    // f_bavail leaves out the blocks kept for root, which a player's install can't use.
    return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
}

}  // namespace zumbra::platform
