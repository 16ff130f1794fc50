// Only in the portable release, which links the C++ runtime in. The runtime's std::random_device
// refers to arc4random, which only the C library 2.36 and later has; that one reference would
// keep the program from starting on older systems, though the launcher never asks the runtime
// for random numbers. The release's link turns the reference into this function (--wrap), which
// reads the kernel's random bytes as arc4random does.
#include <sys/random.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp): the linker's name
extern "C" std::uint32_t __wrap_arc4random() {
    std::uint32_t value = 0;
    auto* out = reinterpret_cast<unsigned char*>(&value);
    std::size_t got = 0;
    while (got < sizeof value) {
        ssize_t n = ::getrandom(out + got, sizeof value - got, 0);
        if (n > 0)
            got += static_cast<std::size_t>(n);
        else if (n < 0 && errno != EINTR)
            std::abort();  // as arc4random does: it has no way to fail
    }
    return value;
}
