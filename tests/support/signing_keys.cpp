#include "support/signing_keys.h"

namespace zumbra::testing {

// The folder's absolute path is compiled into this one file only: every other test source
// compiles to the same object in any checkout, so a compiler cache shared between checkouts
// serves them all.
std::string signing_keys_dir() {
    return ZUMBRA_TEST_SIGNING_DIR;
}

}  // namespace zumbra::testing
