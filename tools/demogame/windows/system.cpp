// The demo game's system calls on Windows: wide-character system calls, converted to UTF-8 at
// this boundary.
// Winsock 2 first: it brings windows.h, which would otherwise bring the old winsock.h.
#include <winsock2.h>

#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <thread>

#include "../system.h"

namespace demogame {
namespace {

// Set by a console stop request (Ctrl+C, Ctrl+Break, a closed console, log-off, shut-down).
HANDLE stop_event = nullptr;

std::string utf8(const wchar_t* text, int length = -1) {
    int size = ::WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return {};
    std::string out(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), size, nullptr, nullptr);
    if (length < 0) out.pop_back();  // the terminating zero
    return out;
}

std::wstring wide(const char* text) {
    int size = ::MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    if (size <= 0) return {};
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text, -1, out.data(), size);
    out.pop_back();
    return out;
}

BOOL WINAPI on_console_event(DWORD) {
    ::SetEvent(stop_event);
    // Handled: the process keeps running until the main thread prints its last line and ends.
    return TRUE;
}

void drop_connections(SOCKET listener) {
    for (;;) {
        SOCKET client = ::accept(listener, nullptr, nullptr);
        if (client != INVALID_SOCKET)
            ::closesocket(client);
        else if (::WSAGetLastError() != WSAECONNRESET && ::WSAGetLastError() != WSAEINTR)
            return;
    }
}

}  // namespace

void prepare_process() {
    stop_event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ::SetConsoleCtrlHandler(on_console_event, TRUE);
    // The C run-time has no line buffering: unbuffered keeps each line whole for the reader.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
}

std::vector<std::string> arguments(int, char**) {
    std::vector<std::string> out;
    int count = 0;
    wchar_t** list = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (!list) return out;
    for (int i = 0; i < count; ++i) out.push_back(utf8(list[i]));
    ::LocalFree(list);
    return out;
}

std::optional<std::string> environment(const char* name) {
    std::wstring wide_name = wide(name);
    DWORD size = ::GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
    if (size == 0) return std::nullopt;
    std::wstring value(size, L'\0');
    DWORD length = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(), size);
    if (length >= size) return std::string();  // changed in between
    value.resize(length);
    return utf8(value.c_str(), static_cast<int>(value.size()));
}

std::filesystem::path executable_path(const std::string&) {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        DWORD length =
            ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return {};
        if (length < buffer.size()) {
            buffer.resize(length);
            return std::filesystem::path(buffer);
        }
        buffer.resize(buffer.size() * 2);
    }
}

bool hold_port(int port) {
    WSADATA data;
    if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) return false;
    SOCKET listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (listener == INVALID_SOCKET) return false;
    // Exclusive: on Windows SO_REUSEADDR would let another program take a port in use. A rebind
    // over connections in TIME_WAIT still succeeds.
    BOOL yes = TRUE;
    ::setsockopt(listener, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes),
                 sizeof yes);
    ::SetHandleInformation(reinterpret_cast<HANDLE>(listener), HANDLE_FLAG_INHERIT, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = ::htons(static_cast<u_short>(port));
    address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 16) != 0) {
        ::closesocket(listener);
        return false;
    }
    std::thread(drop_connections, listener).detach();
    return true;
}

void wait_for_stop(int seconds) {
    // Below INFINITE, which would never end the wait.
    const unsigned long long longest = INFINITE - 1ull;
    unsigned long long milliseconds = static_cast<unsigned long long>(seconds) * 1000ull;
    ::WaitForSingleObject(stop_event, static_cast<DWORD>(std::min(milliseconds, longest)));
}

}  // namespace demogame
