// What the demo game needs from the system, one source per OS (posix/, windows/), chosen by
// CMake. Text is UTF-8 throughout.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace demogame {

// Readies the process before any thread starts: stop requests (SIGTERM/SIGINT, or Ctrl+C and
// a closed console) wait for wait_for_stop instead of ending the process, and standard output
// goes out line by line, since the launcher and tests read lines as they come.
void prepare_process();
// The command line, program name first.
std::vector<std::string> arguments(int argc, char** argv);
// The environment variable's value; nullopt when it isn't set.
std::optional<std::string> environment(const char* name);
// The running program's own file.
std::filesystem::path executable_path(const std::string& argv0);
// Listens on 127.0.0.1:port and drops every connection on a thread of its own, so probes never
// fill the backlog. False when something else holds the port.
bool hold_port(int port);
// Returns once a stop request arrives or the time is up.
void wait_for_stop(int seconds);

}  // namespace demogame
