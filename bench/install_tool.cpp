// zumbra-install-bench: one game install exactly as the launcher's worker runs it, for timing
// and memory measurements by bench/install. The data folder comes from APPDATA.
//
//   zumbra-install-bench --url URL --sha256 HEX --version V --game kestro
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <map>
#include <optional>
#include <string>

#include "core/catalogue/catalogue.h"
#include "core/install/install.h"
#include "main/install/install_messages.h"

namespace {

using Clock = std::chrono::steady_clock;

int usage(const std::string& problem) {
    std::cerr << "zumbra-install-bench: " << problem << "\n"
              << "usage: zumbra-install-bench --url URL --sha256 HEX --version V --game ID\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::map<std::string, std::string> options = {{"--game", "kestro"}};
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::size_t equals = arg.find('=');
        if (equals != std::string::npos) {
            options[arg.substr(0, equals)] = arg.substr(equals + 1);
        } else if (i + 1 < argc) {
            options[arg] = argv[++i];
        } else {
            return usage("no value for " + arg);
        }
    }
    for (const auto& [name, value] : options)
        if (name != "--url" && name != "--sha256" && name != "--version" && name != "--game")
            return usage("unknown argument " + name);
    if (!options.count("--url") || !options.count("--version"))
        return usage("--url and --version are required");
    // Without it the install would land in the real data folder.
    if (!std::getenv("APPDATA")) return usage("set APPDATA to a scratch folder");
    if (!zumbra::is_catalogue_id(options["--game"])) return usage("no game " + options["--game"]);

    zumbra::InstallJob job{
        options["--game"], options["--url"], options["--sha256"], options["--version"], {}, 0};
    // The launcher's worker reports the first piece at once, later ones at most every 250 ms.
    Clock::time_point reported = Clock::now() - std::chrono::seconds(1);
    auto progress = [&](std::uint64_t, std::uint64_t) {
        Clock::time_point now = Clock::now();
        if (now - reported < std::chrono::milliseconds(250)) return;
        reported = now;
    };
    zumbra::recover_interrupted_install(job.game_id);
    std::optional<zumbra::InstallFailure> error = zumbra::run_install(job, progress);
    if (error) {
        std::cerr << "zumbra-install-bench: " << zumbra::install_error_text(*error) << "\n";
        return 1;
    }
    return 0;
}
