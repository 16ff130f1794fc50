#include "core/shared/shared_files.h"

namespace zumbra {

// The shared folder is not written yet.
void write_launcher_path() {}

}  // namespace zumbra
