/*
 * Builds the surroundings a fuzz target runs in. The environment variables that name user folders
 * are pointed into one temporary directory, which lives as long as the process. An app is then put
 * together whose effects are stubs, so a handler runs its own logic while threads, processes and
 * notifications never start. The raw input is cut without copying.
 */
#include "fuzz_app.h"

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "main/app/channel.h"

namespace zumbra::fuzz {
namespace {

namespace fs = std::filesystem;

struct PrivateHome {
    fs::path path;
    PrivateHome() {
        // mkdtemp replaces the six X characters in place, so the name needs a writable string.
        std::string pattern = (fs::temp_directory_path() / "zumbra-fuzz-home-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        path = pattern;
        for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME",
                                 "XDG_RUNTIME_DIR", "APPDATA"}) {
            fs::path folder = path / name;
            fs::create_directories(folder);
            ::setenv(name, folder.c_str(), 1);
        }
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    ~PrivateHome() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

}  // namespace

void use_private_home() {
    // Being static, the folder is made on the first call and removed at exit; later calls change
    // nothing.
    static const PrivateHome home;
}

LauncherApp fuzz_app() {
    LauncherApp app;
    app.ui = make_ui_context({});
    auto [sender, receiver] = make_channel<WorkerMessage>();
    app.sender = sender;
    app.receiver = std::move(receiver);
    // The work is dropped and an empty thread returned, so no worker message ever arrives by
    // itself.
    app.effects.spawn = [](WorkerWork) { return std::jthread(); };
    app.effects.port_in_use = [](std::uint16_t) { return false; };
    app.effects.start_process = [](const fs::path&, const std::vector<std::string>&,
                                   const fs::path&) { return std::optional<platform::Process>(); };
    app.effects.process_running = [](const platform::Process&) { return false; };
    app.effects.release_process = [](platform::Process) {};
    app.effects.exit_process = [](int) {};
    app.effects.open_target = [](const std::string&) {};
    app.effects.show_notification = [](const std::string&, const std::string&) {};
    return app;
}

Input split_input(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return {};
    // The bytes 5, 'a', 'b' give choices 5 and the text "ab", which points into data and is valid
    // only as long as data is.
    return {data[0], {reinterpret_cast<const char*>(data + 1), size - 1}};
}

}  // namespace zumbra::fuzz
