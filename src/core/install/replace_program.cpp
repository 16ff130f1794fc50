#include "core/install/replace_program.h"

#include <system_error>

#include "core/platform/platform.h"

namespace zumbra {
namespace {

namespace fs = std::filesystem;

constexpr unsigned kFallbackMode = 0755;

bool write_program(const fs::path& program, std::span<const std::uint8_t> bytes, unsigned mode) {
    auto file = platform::create_file_below(program.parent_path(), program.filename(), mode);
    if (!file) return false;
    // Flushed before the old program is ever deleted: after a power cut the new one is whole.
    bool ok = platform::write_all(*file, bytes) && platform::flush_file(*file);
    return platform::close_file(*file) && ok;
}

}  // namespace

fs::path previous_program_path(const fs::path& program) {
    fs::path old = program;
    old += ".old";
    return old;
}

std::optional<std::string> replace_program(const fs::path& program,
                                           std::span<const std::uint8_t> bytes) {
    const fs::path old = previous_program_path(program);
    std::error_code ec;
    fs::remove(old, ec);
    fs::rename(program, old, ec);
    if (ec) return "can't move the launcher aside: " + ec.message();

    unsigned mode = kFallbackMode;
    fs::file_status status = fs::status(old, ec);
    if (!ec) mode = static_cast<unsigned>(status.permissions() & fs::perms::all);
    if (write_program(program, bytes, mode)) return std::nullopt;
    restore_program(program);
    return "couldn't write";
}

bool restore_program(const fs::path& program) {
    std::error_code ec;
    fs::rename(previous_program_path(program), program, ec);
    return !ec;
}

}  // namespace zumbra
