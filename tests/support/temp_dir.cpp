#include "support/temp_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace zumbra::testing {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zumbra-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

void make_folder_chain(const std::filesystem::path& top, int depth) {
    std::filesystem::create_directories(top);
    int dir = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int level = 0; level < depth && dir >= 0; ++level) {
        if (level % 100 == 0) {
            int file = ::openat(dir, "data.bin", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            if (file >= 0) ::close(file);
        }
        int next = ::mkdirat(dir, "d", 0755) == 0
                       ? ::openat(dir, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                       : -1;
        ::close(dir);
        dir = next;
    }
    if (dir < 0) throw std::runtime_error("couldn't make the folder chain");
    ::close(dir);
}

ScopedAppData::ScopedAppData() {
    if (const char* old = std::getenv("APPDATA")) previous = old;
    std::filesystem::create_directories(data());
    ::setenv("APPDATA", data().c_str(), 1);
}

ScopedAppData::~ScopedAppData() {
    if (previous)
        ::setenv("APPDATA", previous->c_str(), 1);
    else
        ::unsetenv("APPDATA");
}

ScopedEnv::ScopedEnv(
    std::initializer_list<std::pair<const char*, std::optional<std::filesystem::path>>> values) {
    for (const auto& [name, value] : values) {
        const char* old = std::getenv(name);
        saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
}

ScopedEnv::ScopedEnv(const char* name, const char* value)
    : ScopedEnv({{name, value ? std::optional<std::filesystem::path>(value) : std::nullopt}}) {}

ScopedEnv::~ScopedEnv() {
    // Backwards, so a name given twice ends with its first saved value.
    for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
        if (it->second)
            ::setenv(it->first.c_str(), it->second->c_str(), 1);
        else
            ::unsetenv(it->first.c_str());
    }
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream buffer;
    buffer << in.rdbuf();
    return std::move(buffer).str();
}

std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace zumbra::testing
