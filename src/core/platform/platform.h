// The operating-system layer. Each OS has one folder under platform/ with one source per piece,
// listed in that folder's CMakeLists.txt (linux/ and windows/); CMake compiles the folder of the
// target OS. Nothing outside platform/ includes OS headers.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "core/image/image.h"

namespace zumbra::platform {

// ---- Loopback TCP sockets (sockets.cpp) ------------------------------------------------------

// True when some program holds the TCP port on this machine's loopback in any way a game can
// listen: on 127.0.0.1, on every address (0.0.0.0) or on the IPv6 loopback ::1. A system
// without IPv6 counts only the IPv4 ways. This process's own listeners count too.
bool loopback_port_held(std::uint16_t port);

// An owned socket; closed when destroyed.
struct Socket {
    std::intptr_t handle = -1;

    Socket() = default;
    explicit Socket(std::intptr_t h) : handle(h) {}
    Socket(Socket&& other) noexcept : handle(other.handle) { other.handle = -1; }
    Socket& operator=(Socket&& other) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket();
    bool valid() const { return handle != -1; }
};

// A listener on 127.0.0.1:port, or nothing when another socket holds the port. Connections of
// an earlier listener that linger in TIME_WAIT don't count as holding it.
std::optional<Socket> listen_loopback(std::uint16_t port);
// Blocks until a client connects; nothing on an accept error.
std::optional<Socket> accept_client(const Socket& listener);
// Takes a client that is already waiting, never blocking (the listener is left non-blocking);
// nothing when none waits or on an accept error.
std::optional<Socket> accept_waiting_client(const Socket& listener);
// Waits until one of the sockets is readable (a listener: a client waits; a connection: bytes,
// its end or an error) or the time-out passes; one flag per socket, in order, all false on a
// time-out or an error.
std::vector<bool> wait_readable(std::span<const Socket* const> sockets,
                                std::chrono::milliseconds timeout);
// Connects to 127.0.0.1:port, giving up after the timeout.
std::optional<Socket> connect_loopback(std::uint16_t port, std::chrono::milliseconds timeout);
// Sets how long a receive may wait; errors are ignored.
void set_receive_timeout(const Socket& socket, std::chrono::milliseconds timeout);
// One receive of at most max_bytes; empty on error, time-out or an orderly close.
std::string receive_once(const Socket& socket, std::size_t max_bytes);
// Writes all bytes, retrying interrupted writes; false on any other error.
bool send_all(const Socket& socket, std::string_view bytes);
// The port a listener is bound to (tests bind port 0).
std::uint16_t local_port(const Socket& socket);
// Two connected sockets of this process: bytes sent into the second make the first readable, so
// one thread can end another's wait_readable. Nothing when the system refuses.
std::optional<std::pair<Socket, Socket>> wake_pair();

// ---- The system's network settings (proxy.cpp) ----------------------------------------------

// The proxy the user's system settings choose for a web address: "scheme://host:port", or empty
// for a direct connection. Nothing when the settings are the HTTP client's own business (on
// Linux, the proxy environment variables, which libcurl reads itself). May take seconds (a
// configuration script to fetch, the network to search), so only workers call it.
std::optional<std::string> proxy_for(std::string_view url);
// Bits for libcurl's CURLOPT_SSL_OPTIONS that this system's TLS needs (on Windows: a revocation
// server out of reach doesn't fail the connection).
long http_tls_options();

// ---- Ed25519 signatures (signature.cpp) -----------------------------------------------------

// True when the signature is the key's Ed25519 signature over exactly these bytes; false when
// anything fails on the way: nothing signed passes unchecked. OpenSSL's libcrypto on Linux,
// libsodium on Windows (whose own cryptography has no Ed25519).
bool verify_ed25519(std::span<const std::uint8_t, 32> public_key, std::string_view message,
                    std::span<const std::uint8_t, 64> signature);

// ---- SHA-256 (sha256.cpp) --------------------------------------------------------------------

using Sha256Digest = std::array<std::uint8_t, 32>;

// A SHA-256 digest being computed, from the system's own implementation. Move-only; a
// moved-from digest holds nothing and finishes with nothing.
class Sha256 {
  public:
    struct State;  // the platform backend's

    Sha256();
    Sha256(Sha256&& other) noexcept;
    Sha256& operator=(Sha256&& other) noexcept;
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    ~Sha256();

    // Adds bytes to the digest; a failure is kept and makes finish() answer nothing.
    void update(std::span<const std::uint8_t> bytes);
    void update(std::string_view bytes) {
        update({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    }
    // The digest of every byte added, or nothing when the system failed at any step. Uses the
    // digest up: later updates are ignored and a second finish answers nothing.
    std::optional<Sha256Digest> finish();

  private:
    std::unique_ptr<State> state_;
};

// ---- Small files (small_file.cpp) -----------------------------------------------------------

// The one way this program reads a file it owns (settings, records, shared files). The whole
// content of a regular file of at most max_bytes bytes; nothing for a larger file,
// anything that isn't a regular file (a folder, a pipe, a device) or a read error. Never waits
// for a pipe's writer.
std::optional<std::string> read_small_file(const std::filesystem::path& path,
                                           std::size_t max_bytes);

// ---- Process and environment (process.cpp) ---------------------------------------------------

// Lets whichever program this one is about to wake bring its window to the front; Windows
// gives the foreground only to a program the foreground one allowed. Call before the request
// is sent. Nothing to do elsewhere.
void let_others_take_foreground();

// The program's arguments as UTF-8, its own path first. On Linux that is argv as given; on
// Windows the UTF-16 command line split by the C runtime's rules (argv there is in the ANSI
// code page and can't hold every name).
std::vector<std::string> program_arguments(int argc, char** argv);
// An environment variable, or nothing when it is not set.
std::optional<std::string> env(const char* name);
// The system's id of this process.
std::int64_t current_process_id();
// Full path of the running executable, when the system can tell it.
std::optional<std::filesystem::path> executable_path();
// One handle of this process given to a started program, and the environment variable that
// tells the program which handle it has become there.
struct HandedOn {
    std::intptr_t handle = -1;
    std::string variable;
};
// A process this program started, and the right to watch it. Move-only: one owner at a time.
// It holds what the system identifies the process by (on Linux a process descriptor, or only
// the process id on a kernel without them; on Windows the process HANDLE) and the process id.
//
// Giving a handle up never touches the process: release_process, assigning over a handle and
// the destructor all release it, and the process is still reaped when it ends, so no zombie
// stays behind. A moved-from or empty handle holds nothing and its destructor does nothing.
//
// Only start_process makes handles that hold a process. Tests whose fake effects stand in for
// starting a process make theirs with stand_in(): such a handle carries an id to tell it apart
// and holds no system resource, so nothing done to it, destroying it included, reaches a real
// process or descriptor.
class Process {
  public:
    Process() = default;
    Process(Process&& other) noexcept;
    Process& operator=(Process&& other) noexcept;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    ~Process();

    // A handle for tests' fake effects that stands for the process `id` without holding it.
    static Process stand_in(std::int64_t id);

    // True while it holds a process (a stand-in counts).
    bool valid() const { return id_ != 0; }
    // The system's process id (a stand-in's own id); 0 when it holds nothing.
    std::int64_t id() const { return id_; }

  private:
    friend struct ProcessAccess;  // the platform backend's view of the fields

    std::intptr_t native_ = -1;  // the system's handle on the process; -1 when there is none
    std::int64_t id_ = 0;
    bool stand_in_ = false;
};

// Starts `program` with exactly `args` after its own path (no shell), in `folder` (in this
// process's working folder when `folder` is empty), with this
// process's environment and standard streams; no other descriptor and no signal setting of
// the launcher is passed on, except the one `hand_on` names. Returns a handle on the process,
// or nothing when the program could not be started (missing, not executable, not a program,
// folder missing).
std::optional<Process> start_process(const std::filesystem::path& program,
                                     const std::vector<std::string>& args,
                                     const std::filesystem::path& folder,
                                     const std::optional<HandedOn>& hand_on = std::nullopt);
// Ends a started process at once and waits until it has ended; the handle is used up.
void kill_process(Process process);
// True while a started process has not ended; reaps it once it has. A failed wait counts as
// ended, and so does an empty handle or a stand-in. The handle stays valid (and keeps answering
// false) until it is released.
bool process_running(const Process& process);
// Gives the handle up without touching the process; the process is still reaped when it
// ends, so no zombie stays behind.
void release_process(Process process);
// Hands a web address or a folder to the desktop's opener (the default browser or file
// browser) without a shell and without waiting for it; failures are silent.
void open_with_desktop(const std::string& target);
// Shows one desktop notification with the title and body and returns once the
// notification service has taken it; every failure is silent. Blocks up to a few seconds when
// the service hangs, so callers off the UI thread use it.
void show_notification(const std::string& title, const std::string& body);
// Ends the process at once with the status; no destructors, no atexit handlers.
[[noreturn]] void exit_now(int status);

// ---- Folders (paths.cpp) ---------------------------------------------------------------------

// The per-user folder that holds application data folders: "APPDATA" when set (tests use it),
// otherwise the system's usual place (on Linux the XDG data home, else ~/.local/share; on
// Windows the working folder ".", as the game itself does).
std::filesystem::path user_data_base();
// The per-user folder in which the first game's engine keeps the data of the game `name`:
// with "APPDATA" set, APPDATA/"Godot"/"app_userdata/<name>"; otherwise the engine's own place
// on this system (on Linux the XDG data home, else ~/.local/share, joined with
// "godot/app_userdata/<name>"; on Windows "."/"Godot"/"app_userdata/<name>").
std::filesystem::path game_engine_user_folder(std::string_view name);

// ---- Disk space (disk_space.cpp) -------------------------------------------------------------

// Bytes an ordinary user may still write on the file system that holds `folder` (which must
// exist), or nothing when the system can't tell.
std::optional<std::uint64_t> free_space(const std::filesystem::path& folder);

// ---- Shortcuts and the start with the session (shortcuts.cpp) -------------------------------

// Where the launcher should be reachable from, for the executable at `executable`.
struct ShortcutRequest {
    std::filesystem::path executable;    // absolute
    std::span<const std::uint8_t> icon;  // 256 x 256 PNG shown for the entries
    bool desktop = true;                 // on the desktop
    bool start_menu = true;              // in the application menu
    bool autostart = false;              // started, hidden in the tray, with the session
};

// Writes each place that is wanted and removes each that is not, atomically, so a half-written
// shortcut never shows; a place whose folder the environment can't tell is left alone, and so
// is every entry the executable's path can't be written into. Silent.
void apply_shortcuts(const ShortcutRequest& request);

// ---- Files (files.cpp) -----------------------------------------------------------------------

// Renames `from` to `to`, replacing a file (not a folder) there. Where another program may
// hold either file a moment (Windows: a virus scanner, an indexer, a game that just ended),
// a refusal for that reason is retried for about 10 s. Empty on success, else the system's
// error.
std::error_code rename_path(const std::filesystem::path& from, const std::filesystem::path& to);
// True when a file name (one part of a path, UTF-8) is short enough for the system's file
// systems: 255 bytes on Linux, 255 UTF-16 units on Windows (where invalid UTF-8 never fits).
bool name_length_fits(std::string_view name);

// An owned open file; closed when destroyed.
struct File {
    std::intptr_t handle = -1;

    File() = default;
    explicit File(std::intptr_t h) : handle(h) {}
    File(File&& other) noexcept : handle(other.handle) { other.handle = -1; }
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();
    bool valid() const { return handle != -1; }
};

// Makes the folder `relative` and its parents below root; false when a part can't be made or is
// a link or file. Never follows a link below root.
bool create_folders_below(const std::filesystem::path& root, const std::filesystem::path& relative);
// A new file at `relative` below root, open for writing, with exactly the permission bits of
// `mode`; parents are made as needed and a file or link already at that name is replaced. Never
// follows a link below root; nothing on failure.
std::optional<File> create_file_below(const std::filesystem::path& root,
                                      const std::filesystem::path& relative, unsigned mode);
// The regular file already at `relative` below root, open for reading and writing from its
// start; nothing when it is missing, a link, no regular file, or has another name (a hard
// link), which writing would change too. Never follows a link below root.
std::optional<File> open_file_below(const std::filesystem::path& root,
                                    const std::filesystem::path& relative);
// The regular file at `relative` below root, open for reading only, whatever other names it
// has; nothing when it is missing, a link or no regular file. Never follows a link below root
// and makes no folder.
std::optional<File> open_file_below_to_read(const std::filesystem::path& root,
                                            const std::filesystem::path& relative);
// Gives the regular file at `relative` below from_root a second name at `relative` below
// to_root (its folders made as needed; a file or link at that name is replaced), when its
// permission bits are exactly `mode` (systems without them don't compare). Both names then
// share one file: neither may be written through while the other must stay as it is. Never
// follows a link below either root; false where the file system has no such names, the roots
// lie on different volumes, or the file is missing, a link or no regular file.
bool link_file_below(const std::filesystem::path& from_root, const std::filesystem::path& to_root,
                     const std::filesystem::path& relative, unsigned mode);
// The size of the open file in bytes; nothing when the system can't tell.
std::optional<std::uint64_t> file_size(const File& file);
// Moves the file's position to `offset` bytes from its start; false on an error.
bool seek_file(const File& file, std::uint64_t offset);
// Makes the file exactly `size` bytes long, zeros making up any growth; false on an error.
bool set_file_size(const File& file, std::uint64_t size);
// Reads up to bytes.size() bytes from the file's position on; 0 at its end, nothing on an error.
std::optional<std::size_t> read_some(const File& file, std::span<std::uint8_t> bytes);
// Writes all bytes, retrying interrupted writes; false on any other error.
bool write_all(const File& file, std::span<const std::uint8_t> bytes);
// Waits until the written bytes are on the disk; false when the system reports an error.
bool flush_file(const File& file);
// Asks the system to start writing the file's data to the disk now, without waiting for it,
// so a later sync has less left to wait for; a hint, errors are ignored.
void start_writeback(const File& file);
// Closes the file; false when it was not open or the system reports lost data.
bool close_file(File& file);
// Lets the regular file at `path` be run by its owner and by everyone who may read it, never
// through a link; true when it already could be or now can be. Systems whose programs need no
// such right answer true.
bool make_executable(const std::filesystem::path& path);
// Deletes the file, link or folder at `path` with everything below it, however deep, holding
// only a few descriptors at a time and never following a link. Whatever can go goes; true when
// nothing is left at `path`.
bool remove_tree(const std::filesystem::path& path);
// Writes everything the system holds unwritten for the file system of `folder` to the disk;
// false on an error.
bool sync_file_system(const std::filesystem::path& folder);
// Makes the folder's list of entries (what was created, renamed or deleted in it) durable;
// false on an error.
bool sync_folder(const std::filesystem::path& folder);

// ---- Durable files (durable_file.cpp, the same on every system) ------------------------------
//
// The one way this program replaces a file it owns: the new bytes go to a fresh temporary file
// beside the final name and reach the disk, then one rename puts them in place and the folder's
// entries are made durable. At every moment, across a crash or a power cut too, the final name
// holds the whole old file or the whole new one. Whatever stood at the final name, a link
// included, is replaced and never written through.

// A whole file written and flushed beside its final name, not yet in place. Move-only;
// destroying one that was not put in place deletes its temporary file.
class StagedFile {
  public:
    StagedFile() = default;
    StagedFile(std::filesystem::path temp, std::filesystem::path target)
        : temp_(std::move(temp)), target_(std::move(target)) {}
    StagedFile(StagedFile&& other) noexcept;
    StagedFile& operator=(StagedFile&& other) noexcept;
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;
    ~StagedFile();

    // The temporary file (".<name>.<process id>.<count>.tmp" beside the target); empty once in
    // place or moved from.
    const std::filesystem::path& temp() const { return temp_; }
    const std::filesystem::path& target() const { return target_; }
    // Forgets the temporary file without deleting it: its new owner has renamed or removed it.
    void release() { temp_.clear(); }

  private:
    std::filesystem::path temp_;
    std::filesystem::path target_;
};

// Writes `bytes` to a new temporary file beside `target` with exactly the permission bits of
// `mode` (ignored where files have none) and waits until they are on the disk. The folder must
// exist. Nothing on any failure, with nothing left behind.
std::optional<StagedFile> stage_file(const std::filesystem::path& target,
                                     std::span<const std::uint8_t> bytes, unsigned mode);
// Renames the staged file over its target; false when the rename fails, and the staged file is
// then deleted. The folder's entries are not synced yet: sync_folder does that, once for all
// the files put in place together.
bool put_in_place(StagedFile& staged);
// stage_file, put_in_place and sync_folder of the target's folder in one. False when any step
// fails: the target then holds the whole old file or, when only the folder's sync failed, the
// whole new one.
bool write_file_durably(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                        unsigned mode);
inline bool write_file_durably(const std::filesystem::path& target, std::string_view text,
                               unsigned mode) {
    return write_file_durably(
        target, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, mode);
}

// ---- The program replacing itself (program_swap.cpp) -----------------------------------------
//
// At every moment, across a crash or a power cut too, the program's path names a whole program:
// the old one or the new one, never none and never a part of one.

// Puts the staged new program at its target (the running program's path) and keeps the program
// that was there at `previous`, replacing whatever stood at that name. On Linux a hard link of
// the program to `previous`, then one rename of the staged file over the program; on Windows the
// system's replace call with `previous` as the backup (a running program may be renamed but not
// overwritten). Empty on success; otherwise the system's error, the target still holds the old
// program, and the staged file is deleted when it is destroyed.
std::error_code swap_in_program(StagedFile& staged, const std::filesystem::path& previous);
// Puts the program kept at `previous` back over `program` in one step. Where a program that
// just ended keeps its file in use a moment (Windows), a refusal is retried for up to
// `patience`. Empty on success, otherwise the system's error.
std::error_code put_back_program(const std::filesystem::path& previous,
                                 const std::filesystem::path& program,
                                 std::chrono::milliseconds patience);

// ---- Pipes (pipes.cpp) -----------------------------------------------------------------------

// A new one-way pipe: its read end, then its write end. Neither end goes to a started program
// unless it is handed on (start_process).
std::optional<std::pair<File, File>> create_pipe();
// Waits at most `timeout` for bytes at a pipe's read end: up to max_bytes of them, empty at the
// end of the stream or on an error, nothing when the time ran out first.
std::optional<std::string> read_within(const File& file, std::size_t max_bytes,
                                       std::chrono::milliseconds timeout);
// Writes all bytes to a pipe's write end, retrying interrupted writes; false when the reading
// end is gone or on another error. A reader that is gone never ends this process.
bool write_to_pipe(const File& file, std::string_view bytes);
// The pipe end the starting program handed on under `variable`, now this program's own: the
// variable leaves the environment and the end is no longer passed on to programs this one
// starts. Nothing when the variable is not set or names no pipe. Call before other threads run.
std::optional<File> take_handed_pipe(const char* variable);

// ---- Tray icon (tray.cpp) --------------------------------------------------------------------

// One row of the tray menu. Ids are the program's own and must not be 0; an empty label makes
// a separator.
struct TrayMenuItem {
    int id = 0;
    std::string label;
};

struct TrayIconLook {
    Image icon;                       // straight (not premultiplied) RGBA
    std::string id;                   // stable name the desktop knows the icon by
    std::string tooltip;              // also the icon's title
    std::vector<TrayMenuItem> items;  // top to bottom
};

// Where the handlers run depends on the desktop: on Linux on the tray's own thread, on Windows
// on the thread that created the icon (the UI thread), inside its message loop. Either way they
// must only send messages and window commands, which is safe from both.
struct TrayEvents {
    std::function<void()> activated;           // the icon was clicked
    std::function<void(int id)> menu_clicked;  // a menu row (never a separator) was chosen
};

// An icon in the desktop's tray with its menu. Move-only; destroying it removes the icon (its
// name on the desktop is given up before the connection to the desktop closes) and ends the
// tray's thread, where it has one (on Windows the icon's window goes, on the thread that made
// it). A moved-from icon holds nothing.
class TrayIcon {
  public:
    struct State;  // the platform backend's

    explicit TrayIcon(std::unique_ptr<State> state);
    TrayIcon(TrayIcon&& other) noexcept;
    TrayIcon& operator=(TrayIcon&& other) noexcept;
    TrayIcon(const TrayIcon&) = delete;
    TrayIcon& operator=(const TrayIcon&) = delete;
    ~TrayIcon();

  private:
    std::unique_ptr<State> state_;
};

// Puts the icon in the desktop's tray; it stays until the TrayIcon is destroyed. Nothing when
// the desktop has no tray (on Linux: no session bus, or no tray host on it).
std::optional<TrayIcon> create_tray_icon(TrayIconLook look, TrayEvents events);

}  // namespace zumbra::platform
