// Processes and the environment on Windows.
// Implemented: program_arguments (CommandLineToArgvW over the UTF-16 command line), env
// (GetEnvironmentVariableW), executable_path (GetModuleFileNameW, any length), Process,
// start_process (CreateProcessW with a command line quoted by the C runtime's rules, so the
// child's argv is exactly `args`, and a handle list holding only the standard handles and the
// handed-on one), process_running, kill_process (TerminateProcess and a wait), release_process
// (CloseHandle: Windows keeps no zombies), open_with_desktop (ShellExecuteW with "open"),
// let_others_take_foreground (AllowSetForegroundWindow), exit_now (the live tray icon taken
// down, then TerminateProcess on this process).
// A batch file (.bat, .cmd) is never started: Windows would run it through cmd.exe.
// Limits: a program that reads its command line itself rather than through the C runtime may
// split it differently.
#include <windows.h>

#include <objbase.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string_view>
#include <utility>

#include "core/platform/platform.h"
#include "core/platform/windows/boundary.h"
#include "core/platform/windows/tray_record.h"

namespace zumbra::platform {

std::vector<std::string> program_arguments(int argc, char** argv) {
    int count = 0;
    LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (!wide) return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> args;
    args.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) args.push_back(utf8_from_wide(wide[i]));
    ::LocalFree(wide);
    return args;
}

std::optional<std::string> env(const char* name) {
    std::optional<std::wstring> wide_name = wide_from_utf8(name);
    if (!wide_name || wide_name->empty()) return std::nullopt;
    std::wstring value(64, L'\0');
    for (;;) {
        ::SetLastError(ERROR_SUCCESS);
        DWORD n = ::GetEnvironmentVariableW(wide_name->c_str(), value.data(),
                                            static_cast<DWORD>(value.size()));
        if (n == 0) {
            if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::string();  // set to nothing
        }
        if (n < value.size()) {
            value.resize(n);
            return utf8_from_wide(value);
        }
        value.resize(n);  // n counts the terminator when the buffer was too small
    }
}

std::optional<std::filesystem::path> executable_path() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return std::nullopt;
        if (n < buffer.size()) {
            buffer.resize(n);
            return std::filesystem::path(buffer);
        }
        // Cut short: a long path. Windows paths stop at 32767 characters.
        if (buffer.size() >= 65536) return std::nullopt;
        buffer.resize(buffer.size() * 2);
    }
}

// The backend's view of a Process: `native_` is the process HANDLE, which keeps the process
// object (and so its id) from being reused while it is open.
struct ProcessAccess {
    static Process make(HANDLE handle, DWORD pid) {
        Process process;
        process.native_ = reinterpret_cast<std::intptr_t>(handle);
        process.id_ = pid;
        return process;
    }
    // Whether the handle holds a real process of this program (not empty, not a stand-in).
    static bool holds_real(const Process& process) {
        return process.id_ != 0 && !process.stand_in_ && process.native_ != -1;
    }
    static HANDLE handle(const Process& process) { return system_handle(process.native_); }
    // Empties the handle, so its destructor does nothing.
    static void forget(Process& process) {
        process.native_ = -1;
        process.id_ = 0;
        process.stand_in_ = false;
    }
    static void make_stand_in(Process& process, std::int64_t id) {
        process.id_ = id;
        process.stand_in_ = true;
    }
    static void swap(Process& a, Process& b) {
        std::swap(a.native_, b.native_);
        std::swap(a.id_, b.id_);
        std::swap(a.stand_in_, b.stand_in_);
    }
};

namespace {

void release_real(Process& process) {
    if (!ProcessAccess::holds_real(process)) return;
    HANDLE handle = ProcessAccess::handle(process);
    ProcessAccess::forget(process);
    ::CloseHandle(handle);
}

// One argument quoted so the C runtime's parser gives it back unchanged: backslashes count
// only before a quote, where each one and the quote itself are escaped.
void append_quoted(std::wstring& line, const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line += L'"';
    for (std::size_t i = 0;; ++i) {
        std::size_t backslashes = 0;
        while (i < arg.size() && arg[i] == L'\\') {
            ++backslashes;
            ++i;
        }
        if (i == arg.size()) {
            // Before the closing quote every backslash is doubled.
            line.append(backslashes * 2, L'\\');
            break;
        }
        if (arg[i] == L'"') {
            line.append(backslashes * 2 + 1, L'\\');
            line += L'"';
        } else {
            line.append(backslashes, L'\\');
            line += arg[i];
        }
    }
    line += L'"';
}

// The command line for `program` and `args`. The program's own name is read up to the next
// quote without escapes, and Windows paths hold no quote, so it is simply quoted.
std::optional<std::wstring> command_line(const std::filesystem::path& program,
                                         const std::vector<std::string>& args) {
    const std::wstring& name = program.native();
    if (name.find(L'"') != std::wstring::npos) return std::nullopt;
    // CreateProcessW runs a batch file through cmd.exe, which splits the line by rules of its
    // own: the arguments would no longer be exactly `args`, and could become commands.
    const std::wstring extension = program.extension().native();
    for (const wchar_t* batch : {L".bat", L".cmd"})
        if (::CompareStringOrdinal(extension.c_str(), -1, batch, -1, TRUE) == CSTR_EQUAL)
            return std::nullopt;
    std::wstring line = L"\"" + name + L"\"";
    for (const std::string& arg : args) {
        std::optional<std::wstring> wide = wide_from_utf8(arg);
        if (!wide || wide->find(L'\0') != std::wstring::npos) return std::nullopt;
        line += L' ';
        append_quoted(line, *wide);
    }
    return line;
}

// This process's environment block with `variable` set to `value` (added, or replacing the
// old value; names compare without case, as Windows does).
std::optional<std::wstring> environment_with(const std::string& variable,
                                             const std::string& value) {
    std::optional<std::wstring> name = wide_from_utf8(variable);
    std::optional<std::wstring> wide_value = wide_from_utf8(value);
    if (!name || !wide_value || name->empty() || name->find(L'=') != std::wstring::npos)
        return std::nullopt;
    LPWCH strings = ::GetEnvironmentStringsW();
    if (!strings) return std::nullopt;
    std::wstring block;
    for (const wchar_t* entry = strings; *entry; entry += std::wcslen(entry) + 1) {
        std::wstring_view text(entry);
        // Entries such as "=C:=C:\\x" keep a drive's folder; their names start with '='.
        std::size_t equals = text.find(L'=', 1);
        std::wstring_view entry_name = text.substr(0, equals);
        if (entry_name.size() == name->size() &&
            ::CompareStringOrdinal(entry_name.data(), static_cast<int>(entry_name.size()),
                                   name->data(), static_cast<int>(name->size()),
                                   TRUE) == CSTR_EQUAL)
            continue;
        block.append(text);
        block += L'\0';
    }
    ::FreeEnvironmentStringsW(strings);
    block += *name + L"=" + *wide_value;
    block += L'\0';
    block += L'\0';
    return block;
}

// A standard handle of this process that can go to a child, or nothing.
std::optional<HANDLE> inheritable_standard(DWORD which) {
    HANDLE handle = ::GetStdHandle(which);
    DWORD flags = 0;
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE ||
        !::GetHandleInformation(handle, &flags) || !(flags & HANDLE_FLAG_INHERIT))
        return std::nullopt;
    return handle;
}

}  // namespace

Process::Process(Process&& other) noexcept {
    ProcessAccess::swap(*this, other);
}

Process& Process::operator=(Process&& other) noexcept {
    if (this != &other) {
        release_real(*this);
        ProcessAccess::forget(*this);
        ProcessAccess::swap(*this, other);
    }
    return *this;
}

Process::~Process() {
    release_real(*this);
}

Process Process::stand_in(std::int64_t id) {
    Process process;
    ProcessAccess::make_stand_in(process, id);
    return process;
}

std::optional<Process> start_process(const std::filesystem::path& program,
                                     const std::vector<std::string>& args,
                                     const std::filesystem::path& folder,
                                     const std::optional<HandedOn>& hand_on) {
    std::optional<std::wstring> line = command_line(program, args);
    if (!line) return std::nullopt;

    // The handed-on handle goes as an inheritable copy that lives only for the call, so the
    // original never becomes inheritable for another thread's child.
    HANDLE handed = nullptr;
    if (hand_on) {
        if (!::DuplicateHandle(::GetCurrentProcess(), system_handle(hand_on->handle),
                               ::GetCurrentProcess(), &handed, 0, TRUE, DUPLICATE_SAME_ACCESS))
            return std::nullopt;
    }
    struct CloseCopy {
        HANDLE handle;
        ~CloseCopy() {
            if (handle) ::CloseHandle(handle);
        }
    } close_copy{handed};

    std::optional<std::wstring> environment;
    if (hand_on) {
        environment = environment_with(hand_on->variable,
                                       std::to_string(reinterpret_cast<std::uintptr_t>(handed)));
        if (!environment) return std::nullopt;
    }

    // Only these handles reach the child: the standard ones and the handed-on one. Any other
    // inheritable handle of this process (a listener, say) stays here.
    STARTUPINFOEXW info{};
    info.StartupInfo.cb = sizeof info;
    std::vector<HANDLE> inherited;
    HANDLE* standard[] = {&info.StartupInfo.hStdInput, &info.StartupInfo.hStdOutput,
                          &info.StartupInfo.hStdError};
    const DWORD which[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    for (int i = 0; i < 3; ++i) {
        std::optional<HANDLE> handle = inheritable_standard(which[i]);
        if (!handle) continue;
        *standard[i] = *handle;
        info.StartupInfo.dwFlags |= STARTF_USESTDHANDLES;
        // The list must not name a handle twice (stdout and stderr often are one).
        if (std::find(inherited.begin(), inherited.end(), *handle) == inherited.end())
            inherited.push_back(*handle);
    }
    if (handed) inherited.push_back(handed);

    std::vector<unsigned char> attributes;
    if (!inherited.empty()) {
        SIZE_T size = 0;
        ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        attributes.resize(size);
        info.lpAttributeList = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
        if (!::InitializeProcThreadAttributeList(info.lpAttributeList, 1, 0, &size))
            return std::nullopt;
        if (!::UpdateProcThreadAttribute(info.lpAttributeList, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                         inherited.data(), inherited.size() * sizeof(HANDLE),
                                         nullptr, nullptr)) {
            ::DeleteProcThreadAttributeList(info.lpAttributeList);
            return std::nullopt;
        }
    }

    PROCESS_INFORMATION started{};
    const std::wstring application = system_path(program);
    const std::wstring working = folder.empty() ? std::wstring() : system_path(folder);
    BOOL ok = ::CreateProcessW(
        application.c_str(), line->data(), nullptr, nullptr, inherited.empty() ? FALSE : TRUE,
        CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT,
        environment ? environment->data() : nullptr, folder.empty() ? nullptr : working.c_str(),
        &info.StartupInfo, &started);
    if (info.lpAttributeList) ::DeleteProcThreadAttributeList(info.lpAttributeList);
    if (!ok) return std::nullopt;
    ::CloseHandle(started.hThread);
    return ProcessAccess::make(started.hProcess, started.dwProcessId);
}

bool process_running(const Process& process) {
    if (!ProcessAccess::holds_real(process)) return false;
    return ::WaitForSingleObject(ProcessAccess::handle(process), 0) == WAIT_TIMEOUT;
}

void kill_process(Process process) {
    if (!ProcessAccess::holds_real(process)) return;
    HANDLE handle = ProcessAccess::handle(process);
    ProcessAccess::forget(process);
    ::TerminateProcess(handle, 1);
    ::WaitForSingleObject(handle, INFINITE);
    ::CloseHandle(handle);
}

void release_process(Process process) {
    release_real(process);
}

void let_others_take_foreground() {
    // The program to wake is known only by its port; any program may take the foreground, and
    // only until the user's next input, so granting it to all costs nothing lasting.
    ::AllowSetForegroundWindow(ASFW_ANY);
}

void open_with_desktop(const std::string& target) {
    std::optional<std::wstring> wide = wide_from_utf8(target);
    if (!wide || wide->empty()) return;
    // The shell may hand the target to a COM extension, which wants COM on this thread.
    HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    // The target is the file to open, never parameters of a program.
    ::ShellExecuteW(nullptr, L"open", wide->c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    if (SUCCEEDED(com)) ::CoUninitialize();
}

void exit_now(int status) {
    std::fflush(nullptr);  // the screenshot line must reach a pipe before the process ends
    // No destructor runs after this, and an icon left in the notification area would stay
    // there until the pointer passes over it.
    remove_live_tray_icon();
    // Not ExitProcess (nor _exit, which ends in it): that runs every DLL's detach code while the
    // other threads were stopped wherever they stood, possibly holding a lock it needs.
    ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(status));
    std::_Exit(status);
}

std::int64_t current_process_id() {
    return static_cast<std::int64_t>(::GetCurrentProcessId());
}

}  // namespace zumbra::platform
