/*
 * Turns settings text into a two-level map of raw strings and back. Values stay in the map with
 * their quotes and escapes; set_text adds these and get_text takes them off, so entries nobody
 * sets pass from parsing to saving unchanged. Comments, blank lines and sections without keys
 * don't enter the map, so a save drops them.
 */
#include "core/config/config_file.h"

#include <system_error>

#include "core/platform/platform.h"
#include "core/text/ascii.h"
#include "core/text/utf8.h"

namespace zumbra {
namespace {

// A value has to fit on one line, so a line feed becomes a backslash and an n. The backslash
// itself is doubled so that unescape can tell the text C:\new from an escaped line feed.
std::string escape(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    for (char c : text) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\n':
                out += "\\n";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string unescape(std::string_view inner) {
    std::string out;
    out.reserve(inner.size());
    for (std::size_t i = 0; i < inner.size(); ++i) {
        char c = inner[i];
        if (c != '\\') {
            out += c;
            continue;
        }
        if (++i >= inner.size()) break;  // a lone backslash at the end is dropped
        char next = inner[i];
        // Other escaped characters stand for themselves, which covers the quote and the backslash:
        // a stored C:\\new gives C:\new, because the pair is consumed together.
        out += next == 't' ? '\t' : next == 'n' ? '\n' : next;
    }
    return out;
}

const std::string* find_raw(const ConfigFile& config, std::string_view section,
                            std::string_view key) {
    auto s = config.sections.find(std::string(section));
    if (s == config.sections.end()) return nullptr;
    auto k = s->second.find(std::string(key));
    return k == s->second.end() ? nullptr : &k->second;
}

// Settings and account files hold a few lines; one far larger is not one the launcher or the
// game wrote, and reading it must not take the memory or the time of the start.
constexpr std::size_t kLargestConfigFile = std::size_t{1} << 20;

// Read as every file the launcher owns is: a regular file, without waiting on a pipe, bounded.
std::optional<std::string> read_whole(const std::filesystem::path& path) {
    return platform::read_small_file(path, kLargestConfigFile);
}

}  // namespace

ConfigFile parse_config(std::string_view text, std::filesystem::path path) {
    ConfigFile config{std::move(path), {}};
    std::string section;
    while (!text.empty()) {
        auto end = text.find('\n');
        std::string_view line = trim_ascii(text.substr(0, end));
        // npos is handled apart because npos + 1 wraps to 0, which would keep the last line in
        // place and loop forever.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (line.empty() || line.front() == ';') continue;
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            section = std::string(line.substr(1, line.size() - 2));
            continue;
        }
        auto eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        // The first '=' splits, so a=b=c stores b=c under a. A repeated key takes the later value,
        // and a repeated section adds to the earlier one. Keys above the first header go under the
        // empty section name.
        config.sections[section][std::string(trim_ascii(line.substr(0, eq)))] =
            std::string(trim_ascii(line.substr(eq + 1)));
    }
    return config;
}

ConfigFile load_config(const std::filesystem::path& path) {
    std::optional<std::string> text = read_whole(path);
    if (!text || !is_valid_utf8(*text)) return ConfigFile{path, {}};
    return parse_config(*text, path);
}

std::optional<ConfigFile> load_config_bytes(const std::filesystem::path& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::file_status status = fs::symlink_status(path, ec);
    // Tested before ec, which can be set for a missing file too. symlink_status looks at the link
    // itself, so a dangling link is not taken for a missing file.
    if (status.type() == fs::file_type::not_found) return ConfigFile{path, {}};
    if (ec) return std::nullopt;
    std::optional<std::string> text = read_whole(path);
    if (!text) return std::nullopt;
    return parse_config(*text, path);
}

std::string format_config(const ConfigFile& config) {
    std::string out;
    for (const auto& [name, keys] : config.sections) {
        out += '[';
        out += name;
        out += "]\n\n";
        for (const auto& [key, value] : keys) {
            out += key;
            out += '=';
            out += value;
            out += '\n';
        }
        out += '\n';
    }
    return out;
}

std::string get_text(const ConfigFile& config, std::string_view section, std::string_view key,
                     std::string_view fallback) {
    const std::string* raw = find_raw(config, section, key);
    if (!raw) return std::string(fallback);
    // A lone quote is both first and last character; the size test leaves it raw.
    if (raw->size() > 1 && raw->front() == '"' && raw->back() == '"')
        return unescape(std::string_view(*raw).substr(1, raw->size() - 2));
    return *raw;
}

bool get_bool(const ConfigFile& config, std::string_view section, std::string_view key,
              bool fallback) {
    // The raw value is compared, so a quoted "true" gives the fallback; booleans have to be stored
    // with set_raw.
    const std::string* raw = find_raw(config, section, key);
    if (raw && *raw == "true") return true;
    if (raw && *raw == "false") return false;
    return fallback;
}

void set_text(ConfigFile& config, std::string_view section, std::string_view key,
              std::string_view text) {
    // The quotes also shield blanks at either end of the text from the trimming in parse_config.
    set_raw(config, section, key, "\"" + escape(text) + "\"");
}

void set_raw(ConfigFile& config, std::string_view section, std::string_view key,
             std::string_view value) {
    config.sections[std::string(section)][std::string(key)] = std::string(value);
}

void save_config(const ConfigFile& config) {
    // Replaced as a whole, so a full disk, a crash or a power cut never leaves a half-written
    // file, and a link planted at its name is replaced rather than written through.
    std::error_code ec;
    // A bare file name has an empty parent, which create_directories can't make.
    const std::filesystem::path folder =
        config.path.parent_path().empty() ? std::filesystem::path(".") : config.path.parent_path();
    std::filesystem::create_directories(folder, ec);
    platform::write_file_durably(config.path, format_config(config), 0600);
}

}  // namespace zumbra
