// What the launcher-side fuzz targets share: a LauncherApp with real state and handlers whose
// effects do nothing, data folders in a private temporary folder, and the input split into a
// byte of choices and the outside text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "main/app/launcher_app.h"

namespace zumbra::fuzz {

// Points HOME and the XDG folders into a fresh temporary folder (removed at exit), so no input
// can reach the real home folder. Call once, from LLVMFuzzerInitialize.
void use_private_home();
// A fresh app: effects that start nothing, a channel, a UI context without a toolkit.
LauncherApp fuzz_app();

// The first input byte steers the choices a target makes; the rest is the outside text.
struct Input {
    std::uint8_t choices = 0;
    std::string_view text;
};
Input split_input(const std::uint8_t* data, std::size_t size);

// Stops the run with a crash the fuzzer records, when a property of the code doesn't hold.
inline void require(bool condition) {
    if (!condition) __builtin_trap();
}

}  // namespace zumbra::fuzz
