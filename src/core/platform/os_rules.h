// The part of the operating-system layer (platform.h) where the systems' own rules differ in
// ways the rest of the program must not care about: name lengths, files other programs hold,
// who may take the foreground, and the ways a program can hold a loopback port. Implemented in
// each OS folder beside the piece named.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace zumbra::platform {

// ---- Files (files.cpp) -----------------------------------------------------------------------

// Renames `from` to `to`, replacing a file (not a folder) there. Where another program may
// hold either file a moment (Windows: a virus scanner, an indexer, a game that just ended),
// a refusal for that reason is retried for about 10 s. Empty on success, else the system's
// error.
std::error_code rename_path(const std::filesystem::path& from, const std::filesystem::path& to);
// True when a file name (one part of a path, UTF-8) is short enough for the system's file
// systems: 255 bytes on Linux, 255 UTF-16 units on Windows (where invalid UTF-8 never fits).
bool name_length_fits(std::string_view name);

// ---- Process (process.cpp) -------------------------------------------------------------------

// Lets whichever program this one is about to wake bring its window to the front; Windows
// gives the foreground only to a program the foreground one allowed. Call before the request
// is sent. Nothing to do elsewhere.
void let_others_take_foreground();

// ---- Loopback TCP sockets (sockets.cpp) ------------------------------------------------------

// True when some program holds the TCP port on this machine's loopback in any way a game can
// listen: on 127.0.0.1, on every address (0.0.0.0) or on the IPv6 loopback ::1. A system
// without IPv6 counts only the IPv4 ways. This process's own listeners count too.
bool loopback_port_held(std::uint16_t port);

}  // namespace zumbra::platform
