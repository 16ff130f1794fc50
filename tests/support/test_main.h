// What the main of every test program does: a private home for the whole process, then the
// tests.
#pragma once

namespace zumbra::testing {

// Points the user's folders into a fresh temporary folder, so a test that forgets its own never
// reaches the real home folder: on Linux HOME, APPDATA, the XDG folders and XDG_RUNTIME_DIR (and
// it drops the session bus address, so no test reaches the user's session bus); on Windows
// APPDATA, LOCALAPPDATA, USERPROFILE, TEMP and TMP. Then runs the tests and answers the exit
// status.
int run_tests(int argc, char** argv);

}  // namespace zumbra::testing
