// Windows shell links (".lnk" shortcuts) as bytes, written without any Windows header so the
// format is built and tested on every system. The Windows edition saves them on the desktop and
// in the Start menu.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zumbra {

// What the file system says about the link's target; Windows shows and checks these.
struct LinkTargetFacts {
    std::uint32_t attributes = 0x20;  // FILE_ATTRIBUTE_* bits; ARCHIVE by default
    std::uint64_t creation_time = 0;  // FILETIME: 100 ns ticks since 1601-01-01 UTC; 0 = unknown
    std::uint64_t access_time = 0;
    std::uint64_t write_time = 0;
    std::uint64_t size = 0;  // bytes; the link keeps the low 32 bits
};

// The fields of one link. Texts are UTF-8; paths are full Windows paths ("C:\\...").
struct ShellLink {
    std::string target;         // a local drive path
    std::string working_dir;    // empty: none
    std::string icon_location;  // empty: the target's own icon
    std::int32_t icon_index = 0;
    std::string description;  // empty: none
    std::string arguments;    // empty: none
    LinkTargetFacts facts;
};

// The link the launcher puts on the desktop and in the Start menu for its own executable: started
// in the executable's folder, showing its first icon, described as "Zumbra Launcher".
ShellLink launcher_shell_link(std::string_view exe_path, const LinkTargetFacts& facts);

// The bytes of a ".lnk" file: header, link information with the local path (ANSI and UTF-16)
// and the Unicode string data. Nothing when the target is not a local drive path ("X:\\..."), a
// text is not UTF-8 or contains a NUL, or a text is too long for the format.
std::optional<std::vector<std::uint8_t>> shell_link_bytes(const ShellLink& link);

// A point in time as a FILETIME; 0 for times before 1601.
std::uint64_t to_filetime(std::chrono::system_clock::time_point time);

}  // namespace zumbra
