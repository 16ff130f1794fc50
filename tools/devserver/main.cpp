// zumbra-devserver: the development web service the launcher's HTTP code runs against in tests
// and in scripts/demo. See control.h for what it answers.
//
//   zumbra-devserver --listen 127.0.0.1:PORT --state DIR [--game-binary PATH]
//                    [--game-platform linux|windows] [--launcher-binary PATH]
//                    [--site-dir DIR] [--sign-key PRIVATE.pem]
//
// --game-platform windows packs a Windows program (a cross-built demo game, named with
// --game-binary) into the builds instead of the Linux one, and a launcher release holds
// "ZumbraLauncher.exe" (--launcher-binary, the cross-built next launcher; no built-in default);
// the service checks that both are Windows programs.
//
// --site-dir serves DIR's files as a static web server would (what zumbra-publish makes): a path
// the folder holds a file at is answered from it, every other path by the generated content.
//
// --sign-key signs every generated manifest with that Ed25519 key and serves the signature at
// the manifest's path + ".sig" (see control.h).
//
// PORT 0 picks a free port. Once it accepts connections it prints exactly one line,
// "listening on http://HOST:PORT", and serves until SIGTERM or SIGINT.
#include <httplib.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

#include "accounts.h"
#include "content.h"
#include "control.h"

namespace {

using namespace zumbra::devserver;

struct Options {
    std::string host = "127.0.0.1";
    int port = 0;
    std::filesystem::path state_dir;
    std::filesystem::path game_binary;
    bool game_binary_given = false;
    GamePlatform game_platform = GamePlatform::on_linux;
    std::filesystem::path launcher_binary;  // what a launcher release packs by default
    bool launcher_binary_given = false;
    std::filesystem::path site_dir;
    std::filesystem::path sign_key;  // an Ed25519 private key in PEM
};

int usage(const std::string& problem) {
    std::cerr << "zumbra-devserver: " << problem << "\n"
              << "usage: zumbra-devserver --listen 127.0.0.1:PORT --state DIR"
                 " [--game-binary PATH] [--game-platform linux|windows]"
                 " [--launcher-binary PATH] [--site-dir DIR]"
                 " [--sign-key PRIVATE.pem]\n";
    return 2;
}

// Splits "HOST:PORT" or "[V6]:PORT"; nullopt when it isn't one.
std::optional<std::pair<std::string, int>> split_listen(const std::string& text) {
    std::size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) return std::nullopt;
    std::string host = text.substr(0, colon);
    std::string port_text = text.substr(colon + 1);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    if (port_text.empty() || port_text.size() > 5 ||
        port_text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    int port = std::stoi(port_text);
    if (port > 65535) return std::nullopt;
    return std::make_pair(host, port);
}

// Host names other than "localhost" aren't resolved: what they point at can change.
bool is_loopback_host(const std::string& host) {
    return host == "localhost" || is_loopback_address(host);
}

std::string url_host(const std::string& host) {
    return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
#ifdef ZUMBRA_DEVSERVER_GAME_BINARY
    options.game_binary = ZUMBRA_DEVSERVER_GAME_BINARY;
#endif
#ifdef ZUMBRA_DEVSERVER_LAUNCHER_BINARY
    options.launcher_binary = ZUMBRA_DEVSERVER_LAUNCHER_BINARY;
#endif
    std::string listen = "127.0.0.1:0";
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&](const std::string& flag) -> std::optional<std::string> {
            if (arg == flag && i + 1 < argc) return std::string(argv[++i]);
            if (arg.rfind(flag + "=", 0) == 0) return arg.substr(flag.size() + 1);
            return std::nullopt;
        };
        if (auto v = value("--listen"))
            listen = *v;
        else if (auto v = value("--state"))
            options.state_dir = *v;
        else if (auto v = value("--game-binary")) {
            options.game_binary = *v;
            options.game_binary_given = true;
        } else if (auto v = value("--game-platform")) {
            auto platform = parse_game_platform(*v);
            if (!platform) return usage("--game-platform wants linux or windows, got " + *v);
            options.game_platform = *platform;
        } else if (auto v = value("--launcher-binary")) {
            options.launcher_binary = *v;
            options.launcher_binary_given = true;
        } else if (auto v = value("--site-dir"))
            options.site_dir = *v;
        else if (auto v = value("--sign-key"))
            options.sign_key = *v;
        else
            return usage("unknown argument " + arg);
    }
    auto address = split_listen(listen);
    if (!address) return usage("--listen wants HOST:PORT, got " + listen);
    options.host = address->first;
    options.port = address->second;
    if (!is_loopback_host(options.host)) {
        std::cerr << "zumbra-devserver: refusing to listen on " << options.host
                  << ": only loopback addresses (127.0.0.0/8, ::1, localhost) are allowed\n";
        return 2;
    }
    if (options.state_dir.empty()) return usage("--state DIR is required");
    if (options.game_binary.empty()) return usage("--game-binary PATH is required");
    // The built-in game binary is this machine's demo game, never a Windows one.
    if (options.game_platform == GamePlatform::on_windows && !options.game_binary_given)
        return usage("--game-platform windows needs --game-binary PATH (a Windows program)");
    // Likewise the built-in launcher: Windows releases pack only a launcher named here.
    if (options.game_platform == GamePlatform::on_windows && !options.launcher_binary_given)
        options.launcher_binary.clear();

    // Signals are taken by one thread with sigwait, so every other thread blocks them; the
    // mask is set before any thread starts and is inherited.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    Service service;
    if (!options.site_dir.empty()) {
        std::error_code ec;
        service.site_dir = std::filesystem::canonical(options.site_dir, ec);
        if (ec || !std::filesystem::is_directory(service.site_dir))
            return usage("--site-dir wants a folder, got " + options.site_dir.string());
    }
    try {
        std::filesystem::create_directories(options.state_dir);
        service.content =
            make_content(options.state_dir, options.game_binary, options.game_platform);
        if (!options.launcher_binary.empty())
            set_launcher_binary(service.content, options.launcher_binary);
        service.accounts = open_account_store(options.state_dir);
        if (!options.sign_key.empty())
            service.signing_key = zumbra::tools::load_signing_key(options.sign_key);
        service.signed_at = std::chrono::duration_cast<std::chrono::seconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
    } catch (const std::exception& e) {
        std::cerr << "zumbra-devserver: " << e.what() << "\n";
        return 1;
    }

    // httplib's stop() does nothing before its server runs, so stopping repeats it until the
    // server has ended: a signal right at start-up must not be lost.
    auto stop_until = [](httplib::Server& server, const std::atomic<bool>& done) {
        while (!done) {
            server.stop();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    };

    httplib::Server accounts_server;
    std::atomic<bool> accounts_done{false};
    add_account_routes(accounts_server, service.accounts);
    service.accounts_port = accounts_server.bind_to_any_port("127.0.0.1");
    if (service.accounts_port <= 0) {
        std::cerr << "zumbra-devserver: cannot start the account service\n";
        return 1;
    }
    std::thread accounts_thread([&] {
        accounts_server.listen_after_bind();
        accounts_done = true;
    });

    httplib::Server server;
    std::atomic<bool> server_done{false};
    // Stalled and slow responses each hold a worker; a roomy pool keeps other requests moving.
    server.new_task_queue = [] { return new httplib::ThreadPool(32); };
    install_routes(server, service);
    int port = options.port;
    bool bound = port == 0 ? (port = server.bind_to_any_port(options.host)) > 0
                           : server.bind_to_port(options.host, port);
    if (!bound) {
        std::cerr << "zumbra-devserver: cannot listen on " << listen << "\n";
        stop_until(accounts_server, accounts_done);
        accounts_thread.join();
        return 1;
    }
    service.content.base_url = "http://" + url_host(options.host) + ":" + std::to_string(port);

    std::thread signal_thread([&] {
        int received = 0;
        sigwait(&stop_signals, &received);
        service.stopping = true;
        stop_until(server, server_done);
    });

    std::cout << "listening on " << service.content.base_url << std::endl;
    server.listen_after_bind();
    server_done = true;
    service.stopping = true;
    // Wakes the signal thread when the server ended on its own; harmless when it already woke.
    // NOLINTNEXTLINE(bugprone-bad-signal-to-kill-thread): SIGTERM is blocked and sigwait()ed.
    pthread_kill(signal_thread.native_handle(), SIGTERM);
    signal_thread.join();
    stop_until(accounts_server, accounts_done);
    accounts_thread.join();
    return 0;
}
