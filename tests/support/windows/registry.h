// The registry as the Windows tests see it: every test program runs with HKEY_CURRENT_USER
// replaced by a scratch key of its own (run_tests makes it, the end of the program deletes it),
// so no test reaches the Run key or any other setting of the prefix or machine it runs on.
// Programs the tests start get the real hive.
#pragma once

#include <windows.h>

namespace zumbra::testing {

// The real current-user hive, open for reading, to show that nothing reached it; null when the
// system would not redirect HKEY_CURRENT_USER (tests that write there must then not run).
HKEY real_current_user();

}  // namespace zumbra::testing
