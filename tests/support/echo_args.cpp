// A small program for the argument tests: writes its working folder and then each argument
// after its own path, as the platform layer reads them, to the pipe handed on under
// ZUMBRA_TEST_ECHO_PIPE, every one followed by a NUL byte.
#include <filesystem>
#include <string>

#include "core/platform/platform.h"

int main(int argc, char** argv) {
    using namespace zumbra;
    std::optional<platform::File> pipe = platform::take_handed_pipe("ZUMBRA_TEST_ECHO_PIPE");
    if (!pipe) return 2;
    std::vector<std::string> args = platform::program_arguments(argc, argv);
    std::u8string folder = std::filesystem::current_path().u8string();
    std::string out(folder.begin(), folder.end());
    out += '\0';
    for (std::size_t i = 1; i < args.size(); ++i) {
        out += args[i];
        out += '\0';
    }
    return platform::write_to_pipe(*pipe, out) ? 0 : 3;
}
