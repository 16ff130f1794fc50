// Paths of the build folder that a test program needs: the programs it starts and the files it
// compares with. Each program defines the ones it uses in a source generated for it alone
// (zumbra_build_paths in tests/CMakeLists.txt), so that none of its other sources carries an
// absolute path of the checkout and a compiler cache shared between checkouts serves them.
#pragma once

namespace zumbra::build_paths {

extern const char* const launcher_exe;         // build/zumbra-launcher
extern const char* const next_launcher_exe;    // build/zumbra-launcher-next
extern const char* const step_fault_lib;       // the fault library preloaded into a launcher
extern const char* const signed_launcher_exe;  // build/zumbra-launcher-signed
extern const char* const publish_exe;          // build/zumbra-publish
extern const char* const demogame_exe;         // build/zumbra-demogame
extern const char* const asset_dir;            // assets/ of the checkout
extern const char* const font_woff;            // the Sniglet font the program embeds
extern const char* const fallback_font;        // the fallback font the program embeds
extern const char* const sign_windows;         // tools/release/sign-windows of the checkout
extern const char* const timestamp_responder;  // tests/support/timestamp_responder.py

}  // namespace zumbra::build_paths
