// Durable whole-file replacement, built on the system pieces of files.cpp, so it is the same on
// every system: a temporary file beside the target, flushed, then renamed over the target
// (rename_path), then the folder synced.
// Limits: a crash between staging and the rename leaves the temporary file behind; its name
// starts with a dot and ends with ".tmp", and nothing ever reads it.
#include <atomic>
#include <cerrno>
#include <string>
#include <system_error>

#include "core/platform/platform.h"

namespace zumbra::platform {
namespace {

namespace fs = std::filesystem;

std::atomic<unsigned> staged_count{0};

// Removes the file without letting the cleanup overwrite the error the caller may report.
void remove_keeping_errno(const fs::path& path) {
    const int saved = errno;
    std::error_code ec;
    fs::remove(path, ec);
    errno = saved;
}

fs::path folder_of(const fs::path& target) {
    return target.parent_path().empty() ? fs::path(".") : target.parent_path();
}

}  // namespace

StagedFile::StagedFile(StagedFile&& other) noexcept
    : temp_(std::move(other.temp_)), target_(std::move(other.target_)) {
    other.temp_.clear();
}

StagedFile& StagedFile::operator=(StagedFile&& other) noexcept {
    if (this != &other) {
        if (!temp_.empty()) remove_keeping_errno(temp_);
        temp_ = std::move(other.temp_);
        target_ = std::move(other.target_);
        other.temp_.clear();
    }
    return *this;
}

StagedFile::~StagedFile() {
    if (!temp_.empty()) remove_keeping_errno(temp_);
}

std::optional<StagedFile> stage_file(const fs::path& target, std::span<const std::uint8_t> bytes,
                                     unsigned mode) {
    const fs::path name = target.filename();
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    const fs::path folder = folder_of(target);
    // Unique within the machine: the process id tells runs apart, the count a process's calls.
    fs::path temp_name = ".";
    temp_name += name;
    temp_name += "." + std::to_string(current_process_id()) + "." +
                 std::to_string(staged_count.fetch_add(1)) + ".tmp";
    // Made afresh below the folder, so a link planted at the temporary name is replaced rather
    // than written through.
    std::optional<File> out = create_file_below(folder, temp_name, mode);
    if (!out) return std::nullopt;
    StagedFile staged(folder / temp_name, target);
    bool written = write_all(*out, bytes) && flush_file(*out);
    if (!close_file(*out) || !written) return std::nullopt;  // staged deletes the temporary file
    return staged;
}

bool put_in_place(StagedFile& staged) {
    if (staged.temp().empty()) return false;
    // Through the platform, which waits out a scanner holding the target a moment.
    std::error_code ec = rename_path(staged.temp(), staged.target());
    if (ec) {
        errno = ec.value();
        return false;  // the destructor deletes the temporary file
    }
    staged.release();
    return true;
}

bool write_file_durably(const fs::path& target, std::span<const std::uint8_t> bytes,
                        unsigned mode) {
    std::optional<StagedFile> staged = stage_file(target, bytes, mode);
    if (!staged || !put_in_place(*staged)) return false;
    return sync_folder(folder_of(target));
}

}  // namespace zumbra::platform
