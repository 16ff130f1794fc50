// What the test support and portable tests need from the system, one source per system
// (posix/, windows/), chosen by CMake.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zumbra::testing {

// A new empty folder of this process's own below the system's temporary folder; throws
// std::runtime_error when it can't be made.
std::filesystem::path make_temp_folder();
// Sets the environment variable to the UTF-8 value, or removes it (nothing).
void set_env(const std::string& name, const std::optional<std::string>& value);

// Runs the program with exactly these arguments (no shell), its standard error discarded, and
// answers what it wrote to its standard output once it has ended; nothing when it couldn't
// start.
std::optional<std::string> program_output(const std::filesystem::path& program,
                                          const std::vector<std::string>& args);

// Makes `link` a symbolic link to `target` (a file or a folder); throws std::runtime_error when
// it can't. links_supported() tells whether this system lets the tests make them at all
// (Windows asks for a privilege or developer mode; Wine may have none).
void make_link(const std::filesystem::path& target, const std::filesystem::path& link);
bool links_supported();
// Whether a connection to an IPv4-mapped IPv6 address ("::ffff:127.0.0.1") reaches a listener
// on the IPv4 address, as it does where IPv6 sockets take both by default.
bool mapped_ipv4_reaches_ipv4_listeners();
// Removes a link made by make_link, never its target; throws std::runtime_error when it can't.
void remove_link(const std::filesystem::path& link);

// The path as the development web service names the file, for paths handed to it (such as a
// build to publish): the path itself, except under Wine, where the service runs on the Linux
// side and gets the file's Linux path.
std::string service_path(const std::filesystem::path& path);

}  // namespace zumbra::testing
