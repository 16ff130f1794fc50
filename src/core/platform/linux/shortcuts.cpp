// The launcher's freedesktop entries: one on the desktop, one in the application menu and one in
// the autostart folder, all under the same file name, plus the icon they show.
// Implemented: apply_shortcuts: .desktop files in XDG_DESKTOP_DIR of user-dirs.dirs (else
// ~/Desktop), $XDG_DATA_HOME/applications and $XDG_CONFIG_HOME/autostart, and a 256 x 256 icon
// in the hicolor theme, each written through a temporary file and a rename.
// Missing: the desktop's own trust mark for launchers on the desktop is not set; the icon
// theme's cache is not refreshed; an executable path that isn't UTF-8 or holds control
// characters gets no entries.
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <system_error>

#include "core/platform/platform.h"
#include "core/text/path_text.h"
#include "core/text/utf8.h"

namespace zumbra::platform {
namespace {

namespace fs = std::filesystem;

constexpr const char* kEntryFile = "zumbra-kestro.desktop";
constexpr const char* kIconName = "zumbra-kestro";
constexpr unsigned kEntryMode = 0644;
// Desktops only trust a launcher on the desktop itself when it is executable.
constexpr unsigned kDesktopEntryMode = 0755;

// The variable as a path when it is set to an absolute one; the XDG rules ignore relative ones.
std::optional<fs::path> absolute_env(const char* name) {
    auto value = env(name);
    if (!value || value->empty() || value->front() != '/') return std::nullopt;
    return fs::path(*value);
}

// An XDG base folder: its variable when set, else its default below HOME, else nothing.
std::optional<fs::path> xdg_base(const char* variable, const char* below_home) {
    if (auto set = absolute_env(variable)) return set;
    if (auto home = absolute_env("HOME")) return *home / below_home;
    return std::nullopt;
}

// The value of an XDG_DESKTOP_DIR line of user-dirs.dirs, read as xdg-user-dirs writes it:
// "$HOME/..." or an absolute path in double quotes, a backslash taking the next byte as it is.
std::optional<fs::path> parse_desktop_line(std::string_view line, const fs::path& home) {
    auto skip_blanks = [&] {
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
    };
    skip_blanks();
    constexpr std::string_view key = "XDG_DESKTOP_DIR";
    if (!line.starts_with(key)) return std::nullopt;
    line.remove_prefix(key.size());
    skip_blanks();
    if (!line.starts_with('=')) return std::nullopt;
    line.remove_prefix(1);
    skip_blanks();
    if (!line.starts_with('"')) return std::nullopt;
    line.remove_prefix(1);
    bool below_home = line.starts_with("$HOME");
    if (below_home) {
        line.remove_prefix(5);
        if (!line.empty() && line.front() != '/' && line.front() != '"') return std::nullopt;
    } else if (!line.starts_with('/')) {
        return std::nullopt;
    }
    std::string value;
    for (std::size_t i = 0; i < line.size() && line[i] != '"'; ++i) {
        if (line[i] == '\\' && i + 1 < line.size()) ++i;
        value.push_back(line[i]);
    }
    if (!below_home) return fs::path(value);
    while (!value.empty() && value.front() == '/') value.erase(0, 1);
    return home / value;
}

// The desktop folder: XDG_DESKTOP_DIR of user-dirs.dirs, else ~/Desktop. Nothing without a
// HOME, and nothing when the desktop is the home folder itself, which is how xdg-user-dirs marks
// it as switched off.
std::optional<fs::path> desktop_folder(const std::optional<fs::path>& config_base) {
    auto home = absolute_env("HOME");
    if (!home) return std::nullopt;
    fs::path folder = *home / "Desktop";
    if (config_base) {
        std::ifstream in(*config_base / "user-dirs.dirs");
        for (std::string line; std::getline(in, line);)
            if (auto value = parse_desktop_line(line, *home)) folder = *value;
    }
    std::error_code ec;
    if (fs::equivalent(folder, *home, ec)) return std::nullopt;
    return folder;
}

// The executable as one quoted Exec argument, or nothing when it can't be one (not UTF-8, or
// holding control characters). Inside the quotes `"`, `` ` ``, `$` and `\` take a backslash; the
// string rules of the file then double every backslash, and `%` is doubled so it is not read as
// a field code.
std::optional<std::string> exec_argument(const std::string& path) {
    if (!is_valid_utf8(path)) return std::nullopt;
    std::string out = "\"";
    for (char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) return std::nullopt;
        if (c == '"' || c == '`' || c == '$') {
            out += "\\\\";
            out += c;
        } else if (c == '\\') {
            out += "\\\\\\\\";
        } else if (c == '%') {
            out += "%%";
        } else {
            out += c;
        }
    }
    out += '"';
    return out;
}

// The folder as a Path value, in the escapes of the entry format's strings: a backslash
// doubled, and a space at either end (which readers would trim) written as "\s". Control
// characters and non-UTF-8 never get here: such a path gives no Exec argument either.
std::string path_value(const std::string& folder) {
    std::string out;
    for (std::size_t i = 0; i < folder.size(); ++i) {
        const char c = folder[i];
        if (c == '\\')
            out += "\\\\";
        else if (c == ' ' && (i == 0 || i + 1 == folder.size()))
            out += "\\s";
        else
            out += c;
    }
    return out;
}

std::string entry_text(const std::string& exec, const std::string& folder) {
    std::string text = "[Desktop Entry]\nType=Application\nVersion=1.4\n";
    text += "Name=Zumbra Kestro\nComment=Zumbra Launcher\n";
    text += "Exec=" + exec + "\n";
    // Started in its own folder, wherever the desktop starts programs.
    text += "Path=" + path_value(folder) + "\n";
    text += "Icon=" + std::string(kIconName) + "\n";
    text += "Terminal=false\nCategories=Game;\n";
    // The window's X11 class, so docks group the running launcher with its entry.
    text += "StartupWMClass=Zumbra Launcher\n";
    return text;
}

// True when `path` already is a plain file with exactly these bytes and permission bits, so an
// unchanged entry is not rewritten at every start (desktops rescan on every change).
bool up_to_date(const fs::path& path, std::span<const std::uint8_t> bytes, unsigned mode) {
    std::error_code ec;
    auto status = fs::symlink_status(path, ec);
    if (ec || status.type() != fs::file_type::regular ||
        (status.permissions() & fs::perms::mask) != static_cast<fs::perms>(mode))
        return false;
    if (fs::file_size(path, ec) != bytes.size() || ec) return false;
    std::ifstream in(path, std::ios::binary);
    std::string content(bytes.size(), '\0');
    if (!in.read(content.data(), static_cast<std::streamsize>(content.size()))) return false;
    return std::equal(bytes.begin(), bytes.end(), content.begin(),
                      [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); });
}

// Puts the bytes at folder/name durably (write_file_durably), making the folder when
// `make_folder` says so; an entry already up to date is left alone.
void write_atomically(const fs::path& folder, const std::string& name,
                      std::span<const std::uint8_t> bytes, unsigned mode, bool make_folder) {
    std::error_code ec;
    if (make_folder) fs::create_directories(folder, ec);
    if (ec || !fs::is_directory(folder, ec)) return;
    const fs::path target = folder / name;
    if (up_to_date(target, bytes, mode)) return;
    write_file_durably(target, bytes, mode);
}

std::span<const std::uint8_t> as_bytes(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

void apply_shortcuts(const ShortcutRequest& request) {
    if (!request.executable.is_absolute()) return;
    const auto exec = exec_argument(path_text(request.executable));
    if (!exec) return;
    const std::string folder = path_text(request.executable.parent_path());
    const std::string entry = entry_text(*exec, folder);
    const std::string autostart_entry = entry_text(*exec + " --tray", folder);

    const auto data = xdg_base("XDG_DATA_HOME", ".local/share");
    const auto config = xdg_base("XDG_CONFIG_HOME", ".config");
    struct Place {
        std::optional<fs::path> folder;
        bool wanted;
        const std::string& text;
        unsigned mode;
        // A missing desktop folder is not made: without one there is no desktop to show it.
        bool make_folder;
    };
    const Place places[] = {
        {desktop_folder(config), request.desktop, entry, kDesktopEntryMode, false},
        {data ? std::optional(*data / "applications") : std::nullopt, request.start_menu, entry,
         kEntryMode, true},
        {config ? std::optional(*config / "autostart") : std::nullopt, request.autostart,
         autostart_entry, kEntryMode, true},
    };

    if (data) {
        const fs::path icons = *data / "icons" / "hicolor" / "256x256" / "apps";
        const std::string icon_file = std::string(kIconName) + ".png";
        bool any = false;
        for (const Place& p : places) any = any || p.wanted;
        std::error_code ec;
        if (any && !request.icon.empty())
            write_atomically(icons, icon_file, request.icon, kEntryMode, true);
        else if (!any)
            fs::remove(icons / icon_file, ec);
    }
    for (const Place& p : places) {
        if (!p.folder) continue;
        std::error_code ec;
        if (p.wanted)
            write_atomically(*p.folder, kEntryFile, as_bytes(p.text), p.mode, p.make_folder);
        else
            fs::remove(*p.folder / kEntryFile, ec);
    }
}

}  // namespace zumbra::platform
