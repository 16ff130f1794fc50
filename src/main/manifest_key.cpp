// The manifest key, compiled once per program like the version, so a program with another key
// shares every other object.
#include "build_config.h"

namespace zumbra::build {

const char* const MANIFEST_PUBLIC_KEY = ZUMBRA_MANIFEST_KEY_TEXT;

}  // namespace zumbra::build
