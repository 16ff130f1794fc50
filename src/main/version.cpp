// The launcher's version, compiled once per program so that builds differing only in their
// version share every other object.
#include "build_config.h"

namespace zumbra::build {

const char* const LAUNCHER_VERSION = ZUMBRA_VERSION_TEXT;

}  // namespace zumbra::build
