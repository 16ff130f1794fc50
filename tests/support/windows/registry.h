// The registry as the Windows tests see it: every test program runs with HKEY_CURRENT_USER
// replaced by a scratch key of its own (run_tests makes it, the end of the program deletes it),
// so no test reaches the Run key or any other setting of the prefix or machine it runs on.
// Programs the tests start get the real hive.
#pragma once

#include <windows.h>

namespace zumbra::testing {

// The real current user's "Software" key, open for reading, to show that nothing reached it
// (a handle on the hive itself would be the redirected one); null when the system would not
// redirect HKEY_CURRENT_USER (tests that write there must then not run).
HKEY real_user_software();

}  // namespace zumbra::testing
