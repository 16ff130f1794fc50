// Arbitrary bytes as "launcher.cfg" or "account.cfg": what the reader makes of them, that the
// written form reads back the same, that any text stored reads back unchanged, and that saving
// the account keeps whatever else the game put in its file.
#include <cstdint>
#include <fstream>

#include "core/config/config_file.h"
#include "core/shared/shared_files.h"
#include "core/text/utf8.h"
#include "fuzz_app.h"

using namespace zumbra;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::use_private_home();
    return 0;
}

namespace {

void write_file(const std::filesystem::path& path, std::string_view bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    ConfigFile config = parse_config(text);
    for (const char* key : {"game", "exe", "quit_on_play"}) {
        (void)get_text(config, "launcher", key, "");
        (void)get_bool(config, "launcher", key, false);
    }

    // The written form is a fixed point of the reader.
    ConfigFile again = parse_config(format_config(config));
    fuzz::require(again.sections == config.sections);

    // Every text read back from the file survives being stored and read again.
    for (const auto& [section, keys] : config.sections) {
        for (const auto& [key, raw] : keys) {
            std::string value = get_text(config, section, key, "");
            if (!is_valid_utf8(value)) continue;
            ConfigFile one;
            set_text(one, section, key, value);
            fuzz::require(get_text(parse_config(format_config(one)), section, key, "") == value);
        }
    }

    // The account file: the session saved over it, everything else kept.
    std::filesystem::path account = shared_folder() / "account.cfg";
    write_file(account, text);
    ConfigFile before = read_account_file();
    std::string id = get_text(before, "account", "id", "");
    std::string token = get_text(before, "account", "token", "");
    save_account_file(id + "x", token);
    ConfigFile after = read_account_file();
    if (!before.sections.empty() || text.empty()) {
        fuzz::require(get_text(after, "account", "id", "") == id + "x");
        fuzz::require(get_text(after, "account", "token", "") == token);
        for (const auto& [section, keys] : before.sections)
            for (const auto& [key, raw] : keys)
                if (section != "account" || (key != "id" && key != "token"))
                    fuzz::require(after.sections[section][key] == raw);
    }
    return 0;
}
