// Arbitrary bytes as an archive: the unpacker must not crash, leak or write anything outside the
// target folder, and no name it accepts may climb out of it.
#include <unistd.h>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/archive/archive.h"

namespace {

namespace fs = std::filesystem;

// One folder for the whole run, removed when it ends; the target inside it is emptied after
// every input.
struct WorkFolder {
    fs::path path;
    WorkFolder() {
        std::string pattern = (fs::temp_directory_path() / "zumbra-unpack-fuzz-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        path = pattern;
    }
    ~WorkFolder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

const fs::path& work_folder() {
    static const WorkFolder folder;
    return folder.path;
}

void check_name(std::string_view name) {
    std::optional<fs::path> path = zumbra::safe_entry_path(name);
    if (!path) return;
    if (path->empty() || !path->is_relative() || path->has_root_name()) __builtin_trap();
    for (const fs::path& part : *path)
        if (part.empty() || part == "." || part == "..") __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    check_name(std::string_view(reinterpret_cast<const char*>(data), size));

    const fs::path into = work_folder() / "into";
    fs::create_directories(into);
    zumbra::unpack_archive_bytes(std::span(data, size), into);

    for (const fs::directory_entry& entry : fs::directory_iterator(work_folder()))
        if (entry.path() != into) __builtin_trap();
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(into))
        if (entry.is_symlink()) __builtin_trap();
    fs::remove_all(into);
    return 0;
}
