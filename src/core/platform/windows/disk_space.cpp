// Free disk space on Windows.
// Implemented: free_space, from GetDiskFreeSpaceExW: the bytes available to this user, disk
// quotas included.
#include <windows.h>

#include "core/platform/platform.h"
#include "core/platform/windows/boundary.h"

namespace zumbra::platform {

std::optional<std::uint64_t> free_space(const std::filesystem::path& folder) {
    ULARGE_INTEGER available{};
    if (!::GetDiskFreeSpaceExW(system_path(folder).c_str(), &available, nullptr, nullptr))
        return std::nullopt;
    return static_cast<std::uint64_t>(available.QuadPart);
}

}  // namespace zumbra::platform
