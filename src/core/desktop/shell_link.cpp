#include "core/desktop/shell_link.h"

#include "core/text/utf8.h"

namespace zumbra {
namespace {

// LinkFlags bits used here.
constexpr std::uint32_t kHasLinkInfo = 0x02;
constexpr std::uint32_t kHasName = 0x04;
constexpr std::uint32_t kHasWorkingDir = 0x10;
constexpr std::uint32_t kHasArguments = 0x20;
constexpr std::uint32_t kHasIconLocation = 0x40;
constexpr std::uint32_t kIsUnicode = 0x80;

constexpr std::uint32_t kHeaderSize = 0x4C;
constexpr std::uint32_t kShowNormal = 1;
constexpr std::uint32_t kDriveFixed = 3;
// LinkInfo header with the Unicode offsets, so paths outside the ANSI code page survive.
constexpr std::uint32_t kLinkInfoHeaderSize = 0x24;
constexpr std::uint32_t kVolumeAndLocalBasePath = 0x01;

// 00021401-0000-0000-C000-000000000046 in its stored byte order.
constexpr std::uint8_t kLinkClsid[16] = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                         0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

using Bytes = std::vector<std::uint8_t>;

void put16(Bytes& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put32(Bytes& out, std::uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<std::uint8_t>(v >> shift));
}

void put64(Bytes& out, std::uint64_t v) {
    put32(out, static_cast<std::uint32_t>(v));
    put32(out, static_cast<std::uint32_t>(v >> 32));
}

// UTF-16 code units of well-formed UTF-8 without NUL; nothing otherwise.
std::optional<std::u16string> to_utf16(std::string_view text) {
    if (!is_valid_utf8(text)) return std::nullopt;
    std::u16string out;
    for (std::size_t i = 0; i < text.size();) {
        auto b = static_cast<unsigned char>(text[i]);
        int extra = b < 0x80 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
        char32_t c = extra == 0 ? b : b & (0x3F >> extra);
        for (int k = 1; k <= extra; ++k)
            c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        i += static_cast<std::size_t>(extra) + 1;
        if (c == 0) return std::nullopt;
        if (c >= 0x10000) {
            c -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
    }
    return out;
}

// The ANSI form Windows itself stores beside the Unicode one: what the code page can't show
// becomes '?', as the system's own conversion does.
std::string to_ansi(const std::u16string& text) {
    std::string out;
    for (char16_t c : text) {
        if (c >= 0xDC00 && c <= 0xDFFF) continue;  // second half of a pair already counted
        out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    }
    return out;
}

bool is_local_drive_path(const std::u16string& path) {
    if (path.size() < 3 || path[1] != u':' || path[2] != u'\\') return false;
    char16_t letter = path[0];
    return (letter >= u'A' && letter <= u'Z') || (letter >= u'a' && letter <= u'z');
}

// One StringData entry: a count of UTF-16 units, then the units without a terminator.
void put_counted(Bytes& out, const std::u16string& text) {
    put16(out, static_cast<std::uint16_t>(text.size()));
    for (char16_t c : text) put16(out, static_cast<std::uint16_t>(c));
}

Bytes link_info(const std::u16string& path) {
    const std::string ansi = to_ansi(path);
    Bytes volume;
    put32(volume, 0x11);         // VolumeIDSize: this header plus the empty label
    put32(volume, kDriveFixed);  // DriveType
    put32(volume, 0);            // DriveSerialNumber: unknown
    put32(volume, 0x10);         // VolumeLabelOffset
    volume.push_back(0);         // empty volume label

    const auto volume_offset = kLinkInfoHeaderSize;
    const auto base_offset = volume_offset + static_cast<std::uint32_t>(volume.size());
    const auto suffix_offset = base_offset + static_cast<std::uint32_t>(ansi.size()) + 1;
    const auto base_unicode_offset = suffix_offset + 1;
    const auto suffix_unicode_offset =
        base_unicode_offset + 2 * (static_cast<std::uint32_t>(path.size()) + 1);
    const auto total = suffix_unicode_offset + 2;

    Bytes out;
    put32(out, total);
    put32(out, kLinkInfoHeaderSize);
    put32(out, kVolumeAndLocalBasePath);
    put32(out, volume_offset);
    put32(out, base_offset);
    put32(out, 0);  // no network location
    put32(out, suffix_offset);
    put32(out, base_unicode_offset);
    put32(out, suffix_unicode_offset);
    out.insert(out.end(), volume.begin(), volume.end());
    out.insert(out.end(), ansi.begin(), ansi.end());
    out.push_back(0);
    out.push_back(0);  // empty common path suffix: the base path is the whole target
    for (char16_t c : path) put16(out, static_cast<std::uint16_t>(c));
    put16(out, 0);
    put16(out, 0);  // empty Unicode common path suffix
    return out;
}

}  // namespace

ShellLink launcher_shell_link(std::string_view exe_path, const LinkTargetFacts& facts) {
    ShellLink link;
    link.target = std::string(exe_path);
    std::string folder(exe_path.substr(0, exe_path.find_last_of('\\') + 1));
    // "C:\x.exe" keeps the root's backslash; deeper folders drop the trailing one.
    if (folder.size() > 3 && folder.back() == '\\') folder.pop_back();
    link.working_dir = folder;
    link.icon_location = link.target;
    link.icon_index = 0;
    link.description = "Zumbra Launcher";
    link.facts = facts;
    return link;
}

std::optional<std::vector<std::uint8_t>> shell_link_bytes(const ShellLink& link) {
    auto target = to_utf16(link.target);
    if (!target || !is_local_drive_path(*target) || target->size() > 0xFFFF) return std::nullopt;

    struct Field {
        const std::string& text;
        std::uint32_t flag;
        std::u16string units;
    };
    // StringData order is fixed by the format: name, (relative path), working folder,
    // arguments, icon location.
    Field fields[] = {{link.description, kHasName, {}},
                      {link.working_dir, kHasWorkingDir, {}},
                      {link.arguments, kHasArguments, {}},
                      {link.icon_location, kHasIconLocation, {}}};
    std::uint32_t flags = kHasLinkInfo | kIsUnicode;
    for (Field& f : fields) {
        if (f.text.empty()) continue;
        auto units = to_utf16(f.text);
        if (!units || units->size() > 0xFFFF) return std::nullopt;
        f.units = std::move(*units);
        flags |= f.flag;
    }

    Bytes out;
    put32(out, kHeaderSize);
    out.insert(out.end(), std::begin(kLinkClsid), std::end(kLinkClsid));
    put32(out, flags);
    put32(out, link.facts.attributes);
    put64(out, link.facts.creation_time);
    put64(out, link.facts.access_time);
    put64(out, link.facts.write_time);
    put32(out, static_cast<std::uint32_t>(link.facts.size));
    put32(out, static_cast<std::uint32_t>(link.icon_index));
    put32(out, kShowNormal);
    put16(out, 0);  // no hot key
    put16(out, 0);  // reserved
    put32(out, 0);
    put32(out, 0);

    Bytes info = link_info(*target);
    out.insert(out.end(), info.begin(), info.end());
    for (const Field& f : fields)
        if (flags & f.flag) put_counted(out, f.units);
    put32(out, 0);  // terminal block: no extra data
    return out;
}

std::uint64_t to_filetime(std::chrono::system_clock::time_point time) {
    using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
    constexpr std::int64_t kUnixEpochTicks = 116'444'736'000'000'000;  // 1601 to 1970
    const std::int64_t ticks =
        std::chrono::duration_cast<Ticks>(time.time_since_epoch()).count() + kUnixEpochTicks;
    return ticks < 0 ? 0 : static_cast<std::uint64_t>(ticks);
}

}  // namespace zumbra
