#include "support/os_support.h"

#include <windows.h>

#include <bcrypt.h>
#include <stdlib.h>

#include <stdexcept>

#include "support/temp_dir.h"

namespace zumbra::testing {
namespace {

std::wstring wide(const std::string& text) {
    if (text.empty()) return {};
    int size = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                     static_cast<int>(text.size()), nullptr, 0);
    if (size <= 0) throw std::runtime_error("not UTF-8: " + text);
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                          out.data(), size);
    return out;
}

// One argument as the C runtime's command-line parser reads it back: quoted when it holds
// spaces, tabs or quotes (or is empty), with backslashes doubled only before a quote.
std::wstring quoted(const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        out.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(2 * backslashes, L'\\');
    return out + L"\"";
}

}  // namespace

std::filesystem::path make_temp_folder() {
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned char random[8] = {};
        if (!BCRYPT_SUCCESS(
                ::BCryptGenRandom(nullptr, random, sizeof random, BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
            throw std::runtime_error("BCryptGenRandom failed");
        std::wstring name = L"zumbra-test-";
        for (unsigned char byte : random) {
            name += L"0123456789abcdef"[byte >> 4];
            name += L"0123456789abcdef"[byte & 15];
        }
        const std::filesystem::path folder = base / name;
        // Fails when the name is taken, so the folder is this process's own.
        if (::CreateDirectoryW(folder.c_str(), nullptr)) return folder;
        if (::GetLastError() != ERROR_ALREADY_EXISTS)
            throw std::runtime_error("CreateDirectoryW failed");
    }
    throw std::runtime_error("no free temporary folder name");
}

std::optional<unsigned> unix_mode(const std::filesystem::path&) {
    return std::nullopt;
}

void set_env(const std::string& name, const std::optional<std::string>& value) {
    // _wputenv_s changes the C runtime's copy and the process environment alike; an empty
    // value removes the variable.
    if (::_wputenv_s(wide(name).c_str(), value ? wide(*value).c_str() : L"") != 0)
        throw std::runtime_error("can't set " + name);
}

void make_link(const std::filesystem::path& target, const std::filesystem::path& link) {
    // The C++ library of mingw-w64 makes no links; the system call does.
    DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
    if (std::filesystem::is_directory(target)) flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
    if (!::CreateSymbolicLinkW(link.c_str(), target.c_str(), flags))
        throw std::runtime_error("CreateSymbolicLinkW failed: " + std::to_string(::GetLastError()));
}

void remove_link(const std::filesystem::path& link) {
    // A link to a folder goes as a folder does, a link to a file as a file does.
    const DWORD attributes = ::GetFileAttributesW(link.c_str());
    const bool folder =
        attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
    if (!(folder ? ::RemoveDirectoryW(link.c_str()) : ::DeleteFileW(link.c_str())))
        throw std::runtime_error("can't remove the link: " + std::to_string(::GetLastError()));
}

bool links_supported() {
    // A link counts only when the system also reports it as one (a reparse point): the
    // launcher's file layer refuses links by that mark, so a link the system makes but never
    // reports (Wine keeps them as Linux links that look like plain files and folders) can't
    // show whether the launcher would refuse it.
    static const bool supported = [] {
        try {
            const std::filesystem::path folder = make_temp_folder();
            const std::filesystem::path link = folder / L"link";
            std::filesystem::create_directory(folder / L"t");
            bool made = ::CreateSymbolicLinkW(
                link.c_str(), (folder / L"t").c_str(),
                SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE | SYMBOLIC_LINK_FLAG_DIRECTORY);
            const DWORD attributes =
                made ? ::GetFileAttributesW(link.c_str()) : INVALID_FILE_ATTRIBUTES;
            if (made) ::RemoveDirectoryW(link.c_str());
            std::error_code ec;
            std::filesystem::remove_all(folder, ec);
            return attributes != INVALID_FILE_ATTRIBUTES &&
                   (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        } catch (const std::exception&) {
            return false;
        }
    }();
    return supported;
}

bool mapped_ipv4_reaches_ipv4_listeners() {
    // Windows' IPv6 sockets take only IPv6 unless a program asks otherwise.
    return false;
}

std::string service_path(const std::filesystem::path& path) {
    // Wine's kernel32 names the Linux file behind a Windows path; Windows has no such call.
    using UnixName = char*(__cdecl*)(const wchar_t*);
    HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
    auto unix_name = kernel ? reinterpret_cast<UnixName>(reinterpret_cast<void*>(
                                  ::GetProcAddress(kernel, "wine_get_unix_file_name")))
                            : nullptr;
    const std::filesystem::path full = std::filesystem::absolute(path);
    if (char* name = unix_name ? unix_name(full.c_str()) : nullptr) {
        std::string text = name;
        ::HeapFree(::GetProcessHeap(), 0, name);
        return text;
    }
    const std::u8string text = full.u8string();
    return std::string(text.begin(), text.end());
}

std::optional<std::string> program_output(const std::filesystem::path& program,
                                          const std::vector<std::string>& args) {
    std::wstring line = quoted(program.wstring());
    for (const std::string& arg : args) line += L" " + quoted(wide(arg));
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read_end = nullptr, write_end = nullptr;
    if (!::CreatePipe(&read_end, &write_end, &inherit, 0)) return std::nullopt;
    ::SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    HANDLE null =
        ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, 0, &inherit, OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = null;
    startup.hStdOutput = write_end;
    startup.hStdError = null;
    PROCESS_INFORMATION process{};
    const BOOL started = ::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                                          CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process);
    ::CloseHandle(write_end);
    if (null != INVALID_HANDLE_VALUE) ::CloseHandle(null);
    if (!started) {
        ::CloseHandle(read_end);
        return std::nullopt;
    }
    std::string text;
    char buffer[4096];
    DWORD got = 0;
    while (::ReadFile(read_end, buffer, sizeof buffer, &got, nullptr) && got > 0)
        text.append(buffer, got);
    ::CloseHandle(read_end);
    ::WaitForSingleObject(process.hProcess, INFINITE);
    ::CloseHandle(process.hProcess);
    ::CloseHandle(process.hThread);
    return text;
}

}  // namespace zumbra::testing
