/*
 * Looks up flags by scanning the arguments in order, and keeps the two service bases as
 * process-wide state. The bases start from the build's constants, and apply_base_overrides must
 * run before anything builds an address, since site_url reads the current base on each call.
 */
#include "main/startup/command_line.h"

#include <utility>

#include "build_config.h"

namespace zumbra {
namespace {

// Written once before other threads start, read-only afterwards.
std::string g_website_base = build::WEBSITE_ORIGIN;
std::string g_api_base = build::API_ORIGIN;

}  // namespace

CommandLine command_line_from(std::vector<std::string> args) {
    return CommandLine{std::move(args)};
}

bool has_flag(const CommandLine& cl, std::string_view flag) {
    for (const std::string& arg : cl.args)
        if (arg == flag) return true;
    return false;
}

std::optional<std::string> flag_value(const CommandLine& cl, std::string_view prefix) {
    for (const std::string& arg : cl.args)
        if (arg.starts_with(prefix)) return arg.substr(prefix.size());
    return std::nullopt;
}

void apply_base_overrides(const CommandLine& cl) {
    if (auto site = flag_value(cl, "--site=")) g_website_base = *site;
    if (auto api = flag_value(cl, "--api=")) g_api_base = *api;
}

std::string website_base() {
    return g_website_base;
}
std::string api_base() {
    return g_api_base;
}

std::string site_url(std::string_view path) {
    // The prefix test also covers "https"; "/updates/" fails it and is joined to the base.
    if (path.starts_with("http")) return std::string(path);
    return g_website_base + std::string(path);
}

}  // namespace zumbra
