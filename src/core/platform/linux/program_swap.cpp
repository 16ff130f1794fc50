// The program replacing itself on Linux: a hard link keeps the running program at its ".old"
// name, then one rename puts the staged program over the path, so the path never goes empty.
// Implemented: swap_in_program (unlink, link, rename, folder sync), put_back_program (rename).
// Limits: a file system without hard links (FAT) refuses the link; the swap then fails with
// nothing changed. A crash between link and rename leaves the ".old" link beside an unchanged
// program, which the next start deletes.
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "core/platform/platform.h"

namespace zumbra::platform {
namespace {

std::error_code last_error() {
    return {errno, std::generic_category()};
}

std::filesystem::path folder_of(const std::filesystem::path& file) {
    return file.parent_path().empty() ? std::filesystem::path(".") : file.parent_path();
}

}  // namespace

std::error_code swap_in_program(StagedFile& staged, const std::filesystem::path& previous) {
    if (staged.temp().empty()) return std::make_error_code(std::errc::invalid_argument);
    const std::filesystem::path& program = staged.target();
    // The link takes no name that exists; a folder standing there stays and fails the swap.
    if (::unlink(previous.c_str()) != 0 && errno != ENOENT) return last_error();
    if (::link(program.c_str(), previous.c_str()) != 0) return last_error();
    if (::rename(staged.temp().c_str(), program.c_str()) != 0) {
        std::error_code error = last_error();
        ::unlink(previous.c_str());  // only a second name of the unchanged program
        return error;
    }
    staged.release();
    // The swap is done either way; a folder that can't be synced only delays its durability.
    sync_folder(folder_of(program));
    return {};
}

std::error_code put_back_program(const std::filesystem::path& previous,
                                 const std::filesystem::path& program, std::chrono::milliseconds) {
    // A running program's file may be renamed over at any time on Linux: nothing to wait for.
    if (::rename(previous.c_str(), program.c_str()) != 0) return last_error();
    sync_folder(folder_of(program));
    return {};
}

}  // namespace zumbra::platform
