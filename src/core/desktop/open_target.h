// Opening web pages and folders with the desktop's default applications.
#pragma once

#include <string>
#include <string_view>

namespace zumbra {

// True for what the launcher may hand to the desktop: an http or https address, or an existing
// folder given by its absolute path. Anything else (file:, javascript:, other schemes, relative
// paths, control characters) could make a patch-notes entry run or open something else.
bool is_openable_target(std::string_view target);
// Opens the target when it is openable; silent otherwise and on every failure.
void open_target(const std::string& target);

}  // namespace zumbra
