// Swapping the running program for a newer one, keeping the previous one beside it until the
// new one has started.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace zumbra {

// Where the previous program waits: the program's path followed by ".old".
std::filesystem::path previous_program_path(const std::filesystem::path& program);

// Deletes a leftover previous program, moves `program` aside to its ".old" path and writes
// `bytes` in its place with the previous program's permission bits, flushed to disk. Returns
// nothing on success, otherwise why not: the system's description when the program can't be
// moved aside (nothing changed), or "couldn't write" when the new file can't be written (the
// previous program is moved back, if that works).
std::optional<std::string> replace_program(const std::filesystem::path& program,
                                           std::span<const std::uint8_t> bytes);

// Moves the previous program back over `program`; false when that fails.
bool restore_program(const std::filesystem::path& program);

}  // namespace zumbra
