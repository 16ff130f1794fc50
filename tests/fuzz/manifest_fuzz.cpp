// Arbitrary bytes as a fetched update manifest (and as a signed one, which they never pass),
// handled as the frame loop handles a finished check: the launcher's own update, caching, install
// or play, and what the main screen then shows. Nothing may crash, the program the launcher
// would start must stay inside the game's folder, and a manifest that names another game than the
// one it was fetched for counts for none.
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/catalogue/catalogue.h"
#include "core/json/json.h"
#include "core/version/version.h"
#include "fuzz_app.h"
#include "main/app/launcher_app.h"
#include "main/status/status.h"
#include "main/update/manifest.h"
#include "main/update/update.h"

using namespace zumbra;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::use_private_home();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input input = fuzz::split_input(data, size);
    const GameCatalogue& games = game_catalogue();
    std::optional<nlohmann::json> document = parse_json(input.text);
    std::optional<Manifest> manifest = document ? read_manifest(*document) : std::nullopt;
    {
        // The same bytes as a signed manifest: the first line is the .sig file, the rest the
        // manifest's bytes. Nothing random carries a valid signature, so nothing may come out.
        std::string_view text = input.text;
        std::size_t line_end = text.find('\n');
        std::string_view signature = text.substr(0, line_end);
        std::string_view bytes =
            line_end == std::string_view::npos ? std::string_view() : text.substr(line_end + 1);
        static const std::vector<std::uint8_t> key(32, 0x5a);
        fuzz::require(!read_signed_manifest(bytes, signature, key, 0));
    }

    LauncherApp app = fuzz::fuzz_app();
    app.selected_game = games[input.choices % games.size()].id;
    app.installed_version = "1.4.2";
    app.self_update_allowed = input.choices & 0x04;
    app.game_running = input.choices & 0x08;
    bool play_after = input.choices & 0x10;
    std::string checked = std::string(games[(input.choices >> 5) % games.size()].id);
    TimePoint now = Clock::now();
    if (play_after) app.busy = true;
    handle_manifest_checked(app, ManifestChecked{checked, manifest, play_after}, now);
    // A manifest that names another game counts for none.
    if (manifest && manifest->id && *manifest->id != checked)
        fuzz::require(!app.manifests.count(checked) && !app.self_update_running);

    GameStatus status = compute_status(app);
    (void)status;
    fuzz::require(is_safe_exe_name(exe_name(app)));
    if (manifest) {
        fuzz::require(manifest->exe.empty() || is_safe_exe_name(manifest->exe));
        (void)version_newer_signed_fields(manifest->launcher, "3.1.2");
    }
    return 0;
}
