// Holds a file open the way a virus scanner or another program may: without delete sharing, so
// the file can be neither renamed nor deleted meanwhile. Usage:
//   zumbra-test-hold-file FILE MARKER MILLISECONDS
// Opens FILE, then creates MARKER (so the caller knows the hold has begun), sleeps, and exits,
// which lets the file go. Exit status 1 when FILE can't be opened.
#include <windows.h>

#include <shellapi.h>

#include <cwchar>

int main() {
    // The wide command line: argv would be in the ANSI code page.
    int argc = 0;
    wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
    if (!argv || argc != 4) return 2;
    HANDLE held = ::CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (held == INVALID_HANDLE_VALUE) return 1;
    HANDLE marker = ::CreateFileW(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (marker != INVALID_HANDLE_VALUE) ::CloseHandle(marker);
    ::Sleep(static_cast<DWORD>(std::wcstoul(argv[3], nullptr, 10)));
    ::CloseHandle(held);
    return 0;
}
