// What the main of every test program does: a private home for the whole process, then the
// tests.
#pragma once

namespace zumbra::testing {

// Points HOME, APPDATA, the XDG folders and XDG_RUNTIME_DIR into a fresh temporary folder and
// drops the session bus address, so a test that forgets its own never reaches the real home
// folder or the user's session bus; then runs the tests and answers the exit status.
int run_tests(int argc, char** argv);

}  // namespace zumbra::testing
