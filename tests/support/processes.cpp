/*
 * Helpers for end-to-end tests: one saves a picture for people to look at, the other waits by
 * polling.
 */
#include "support/processes.h"

#include <thread>

#include "core/platform/platform.h"
#include "core/text/path_text.h"

namespace zumbra::testing {

void keep_test_output(const std::filesystem::path& picture, const std::string& name) {
    const std::optional<std::string> build = platform::env("ZUMBRA_BUILD_DIR");
    if (!build) return;
    std::filesystem::path out = path_from_text(*build) / "test-output";
    std::error_code ec;
    std::filesystem::create_directories(out, ec);
    std::filesystem::copy_file(picture, out / name,
                               std::filesystem::copy_options::overwrite_existing, ec);
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    // The deadline is checked before each try, so a limit of zero never calls the condition, and
    // one that turns true during the last sleep still counts as false.
    for (auto until = std::chrono::steady_clock::now() + limit;
         std::chrono::steady_clock::now() < until;
         std::this_thread::sleep_for(std::chrono::milliseconds(50)))
        if (condition()) return true;
    return false;
}

}  // namespace zumbra::testing
