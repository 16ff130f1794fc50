// Linux desktop integration: which freedesktop entries the settings leave behind, where the
// environment puts them, and that their command starts exactly the executable.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>

#include "assets/assets.h"
#include "core/desktop/desktop.h"
#include "core/text/path_text.h"
#include "support/processes.h"
#include "support/temp_dir.h"

namespace zumbra {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

// The desktop, menu and autostart entries share this file name and differ only in their folder.
constexpr const char* kEntry = "zumbra-kestro.desktop";

// A home with the XDG variables left to their defaults below it, and a desktop folder.
struct Home {
    // Members are initialised in the order they are declared: `home` is built from `dir` and `env`
    // from `home`, so this order must stay.
    TempDir dir;
    fs::path home = dir.path / "home";
    // Unsetting the XDG variables matters on a developer's machine: with them set, the entries
    // would land in the real user's folders and not below this home.
    ScopedEnv env{
        {"HOME", home}, {"XDG_DATA_HOME", std::nullopt}, {"XDG_CONFIG_HOME", std::nullopt}};
    // A missing desktop folder is not created by the integration, so without this one no desktop
    // entry would appear.
    Home() { fs::create_directories(home / "Desktop"); }
    fs::path desktop() const { return home / "Desktop" / kEntry; }
    fs::path menu() const { return home / ".local/share/applications" / kEntry; }
    fs::path autostart() const { return home / ".config/autostart" / kEntry; }
    fs::path icon() const {
        return home / ".local/share/icons/hicolor/256x256/apps/zumbra-kestro.png";
    }
};

// An empty map leaves the section out altogether, so settings({}) stands for a file that has no
// "win" section.
ConfigFile settings(std::map<std::string, std::string> win) {
    ConfigFile config;
    if (!win.empty()) config.sections["win"] = std::move(win);
    return config;
}

// lstat describes a link itself and not its target. The mask drops the file type and keeps the
// permission bits; a path that doesn't exist gives 0, which matches none of the expected modes.
unsigned mode_of(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Every file and link below `root`, relative to it.
std::set<std::string> files_below(const fs::path& root) {
    std::set<std::string> out;
    // With an error code a missing root gives an empty set instead of an exception. Folders are
    // left out of the result, so an empty folder left behind doesn't show in the comparisons.
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
         it.increment(ec))
        if (!it->is_directory()) out.insert(fs::relative(it->path(), root).string());
    return out;
}

// Nothing is special to the shell inside single quotes except the quote itself. It is written by
// closing the quotes, adding an escaped quote and opening them again: it's becomes 'it'\''s'.
std::string shell_quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// The value of the entry's line for `key`, or "" when it has none.
std::string line_value(const fs::path& entry, const std::string& key) {
    std::string text = read_file(entry);
    // The line feed in front ties the key to the start of a line, so "Exec" doesn't match inside
    // "TryExec=".
    auto at = text.find("\n" + key + "=");
    if (at == std::string::npos) return "";
    // Skips the line feed, the key and the "=": 6 characters for "Exec". The value is returned as
    // written, with its escapes still in place.
    at += key.size() + 2;
    return text.substr(at, text.find('\n', at) - at);
}

std::string exec_line(const fs::path& entry) {
    return line_value(entry, "Exec");
}

TEST(DesktopIntegration, SettingsDecideWhichEntriesExist) {
    struct Step {
        const char* name;
        // A missing key takes its default: desktop and menu on, autostart off. Words other than
        // the exact true and false do the same, which is why "TRUE" leaves autostart off in the
        // "menu only" step.
        std::map<std::string, std::string> win;
        bool desktop, menu, autostart;
    };
    // One home through all steps: entries are made, removed when switched off and made again.
    const Step steps[] = {
        {"no settings", {}, true, true, false},
        {"all off",
         {{"desktop", "false"}, {"startmenu", "false"}, {"autostart", "false"}},
         false,
         false,
         false},
        {"all on",
         {{"desktop", "true"}, {"startmenu", "true"}, {"autostart", "true"}},
         true,
         true,
         true},
        {"other words are the defaults",
         {{"desktop", "yes"}, {"startmenu", "1"}, {"autostart", "yes"}},
         true,
         true,
         false},
        {"menu only", {{"desktop", "false"}, {"autostart", "TRUE"}}, false, true, false},
        {"autostart only",
         {{"desktop", "false"}, {"startmenu", "false"}, {"autostart", "true"}},
         false,
         false,
         true},
        {"again all off", {{"desktop", "false"}, {"startmenu", "false"}}, false, false, false},
    };
    Home h;
    // No such file is made: the entries are written without the executable having to exist.
    const fs::path exe = h.dir.path / "opt" / "zumbra-launcher";
    const auto icon = assets::window_icon();
    for (const Step& s : steps) {
        apply_desktop_integration(settings(s.win), exe);
        EXPECT_EQ(fs::exists(h.desktop()), s.desktop) << s.name;
        EXPECT_EQ(fs::exists(h.menu()), s.menu) << s.name;
        EXPECT_EQ(fs::exists(h.autostart()), s.autostart) << s.name;
        // The three entries share one icon. It stays while one of them exists and goes with the
        // last.
        const bool any = s.desktop || s.menu || s.autostart;
        EXPECT_EQ(fs::exists(h.icon()), any) << s.name;
        // Desktop environments commonly ask for the executable bit before they start an entry from
        // the desktop folder; a menu entry works without it.
        if (s.desktop) {
            EXPECT_EQ(mode_of(h.desktop()), 0755u) << s.name;
        }
        if (s.menu) {
            EXPECT_EQ(mode_of(h.menu()), 0644u) << s.name;
            EXPECT_EQ(exec_line(h.menu()), '"' + path_text(exe) + '"');
        }
        if (s.autostart) {
            // The option stands outside the quotes; inside them it would be part of the program's
            // path.
            EXPECT_EQ(exec_line(h.autostart()), '"' + path_text(exe) + "\" --tray");
        }
        if (any) {
            EXPECT_EQ(read_file(h.icon()), std::string(icon.begin(), icon.end())) << s.name;
        }
        // Only the entries themselves: no temporary file is left beside them.
        std::set<std::string> expected;
        if (s.desktop) expected.insert("Desktop/" + std::string(kEntry));
        if (s.menu) expected.insert(".local/share/applications/" + std::string(kEntry));
        if (s.autostart) expected.insert(".config/autostart/" + std::string(kEntry));
        if (any) expected.insert(".local/share/icons/hicolor/256x256/apps/zumbra-kestro.png");
        // Comparing the whole set also catches an entry from an earlier step that should have been
        // removed.
        EXPECT_EQ(files_below(h.home), expected) << s.name;
    }
}

TEST(DesktopIntegration, StartUpUsesTheRunningExecutable) {
    Home h;
    // Without a second argument the command names the running program, which is the test binary
    // here.
    apply_desktop_integration(settings({}));
    EXPECT_EQ(exec_line(h.menu()), '"' + path_text(fs::read_symlink("/proc/self/exe")) + '"');
}

TEST(DesktopIntegration, DesktopFolderComesFromUserDirs) {
    struct Case {
        const char* name;
        std::string line;    // user-dirs.dirs contents
        const char* folder;  // below the home; "" when no desktop entry is expected
        bool make_folder = true;
    };
    // The value is unquoted and $HOME replaced before it is used. A value that isn't an absolute
    // path falls back to "Desktop", while one that names the home itself switches the desktop
    // entry off, as it does for xdg-user-dirs.
    const Case cases[] = {
        {"no user-dirs line", "XDG_MUSIC_DIR=\"$HOME/Music\"\n", "Desktop"},
        {"below the home",
         "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n",
         "Schreibtisch"},
        {"escaped quote", "XDG_DESKTOP_DIR=\"$HOME/My \\\"Desk\\\"\"\n", "My \"Desk\""},
        {"the last line wins", "XDG_DESKTOP_DIR=\"$HOME/A\"\nXDG_DESKTOP_DIR=\"$HOME/B\"\n", "B"},
        {"not a path is ignored", "XDG_DESKTOP_DIR=\"Desk\"\n", "Desktop"},
        {"the home itself means none", "XDG_DESKTOP_DIR=\"$HOME/\"\n", ""},
        {"a missing folder is not made", "XDG_DESKTOP_DIR=\"$HOME/Gone\"\n", "", false},
    };
    for (const Case& c : cases) {
        Home h;
        // Home has just made this folder. It is removed so that the row's own folder is the one
        // that exists; rows that expect "Desktop" get it back below.
        fs::remove(h.home / "Desktop");
        write_file(h.home / ".config/user-dirs.dirs", c.line);
        if (c.make_folder && *c.folder) fs::create_directories(h.home / c.folder);
        // The menu entry is switched off and autostart is off by default, so the listing shows
        // just the desktop entry and its icon.
        apply_desktop_integration(settings({{"startmenu", "false"}}), "/opt/zumbra/launcher");
        std::set<std::string> expected = {".config/user-dirs.dirs"};
        if (*c.folder) expected.insert(c.folder + std::string("/") + kEntry);
        // Expected even when no desktop entry could be placed: the icon follows the settings, and
        // the desktop entry is switched on in every row.
        expected.insert(".local/share/icons/hicolor/256x256/apps/zumbra-kestro.png");
        EXPECT_EQ(files_below(h.home), expected) << c.name;
    }

    // An absolute desktop folder outside the home.
    Home h;
    const fs::path elsewhere = h.dir.path / "shared desk";
    fs::create_directories(elsewhere);
    write_file(h.home / ".config/user-dirs.dirs",
               "XDG_DESKTOP_DIR=\"" + elsewhere.string() + "\"\n");
    apply_desktop_integration(settings({}), "/opt/zumbra/launcher");
    EXPECT_TRUE(fs::exists(elsewhere / kEntry));
    // Home made its "Desktop" folder, so a second copy in the default place would have been
    // possible and would show here.
    EXPECT_FALSE(fs::exists(h.desktop()));
}

TEST(DesktopIntegration, MissingHomeSkipsOnlyThePlacesBelowIt) {
    TempDir dir;
    const fs::path data = dir.path / "data", config = dir.path / "config";
    const ConfigFile all_on = settings({{"autostart", "true"}});
    {
        // The desktop entry is on by default, but its folder can be found only through HOME. It is
        // skipped, while the places the XDG variables name are filled as usual and their folders
        // created.
        ScopedEnv env{{"HOME", std::nullopt}, {"XDG_DATA_HOME", data}, {"XDG_CONFIG_HOME", config}};
        apply_desktop_integration(all_on, "/opt/zumbra/launcher");
        EXPECT_EQ(files_below(dir.path),
                  (std::set<std::string>{"config/autostart/zumbra-kestro.desktop",
                                         "data/applications/zumbra-kestro.desktop",
                                         "data/icons/hicolor/256x256/apps/zumbra-kestro.png"}));
        // Switched off, the places the variables name are still cleaned up.
        apply_desktop_integration(settings({{"startmenu", "false"}}), "/opt/zumbra/launcher");
        EXPECT_FALSE(fs::exists(data / "applications" / kEntry));
        EXPECT_FALSE(fs::exists(config / "autostart" / kEntry));
    }
    {
        // A relative variable counts as unset; with no HOME either, nothing is written anywhere.
        ScopedEnv env{{"HOME", std::nullopt},
                      {"XDG_DATA_HOME", fs::path("data")},
                      {"XDG_CONFIG_HOME", std::nullopt}};
        // A relative "data" would be resolved against the working folder. Moving into an empty
        // folder makes such a write visible, and the old one is restored before the temporary
        // folder goes away.
        const fs::path cwd = fs::current_path();
        fs::create_directories(dir.path / "cwd");
        fs::current_path(dir.path / "cwd");
        apply_desktop_integration(all_on, "/opt/zumbra/launcher");
        fs::current_path(cwd);
        EXPECT_EQ(files_below(dir.path / "cwd"), std::set<std::string>{});
    }
}

// Compares the written command with a literal first, then lets real tools read and start the
// entry, so the test doesn't rest on its own idea of the escaping alone.
TEST(DesktopIntegration, ExecStartsExactlyTheExecutableInItsFolder) {
    struct Case {
        const char* name;  // below a temporary folder
        // Exec is escaped twice. Quoting puts a backslash before a quote, a dollar, a backtick or
        // a backslash, then the entry format doubles each backslash: a quote ends up as \\" and a
        // single backslash as four. The closing quote is part of this text; the opening one is
        // added in the loop.
        const char* exec;  // the Exec value after that folder's path
        // Path isn't a command, so only the entry format's own escaping applies: a backslash
        // becomes two, and quotes, dollars and percent signs stay as they are.
        const char* path;  // the Path value after that folder's path
        // GLib looks the program up before it undoes the doubled '%', so it can't start one
        // whose path holds a '%'; such a case is only read and validated.
        bool launch = true;
    };
    // Names that need every escape the entry format has.
    const Case cases[] = {
        {"Zumbra Launcher/zumbra-launcher", "Zumbra Launcher/zumbra-launcher\"", "Zumbra Launcher"},
        {"Zumbra \"Beta\"/zumbra launcher", "Zumbra \\\\\"Beta\\\\\"/zumbra launcher\"",
         "Zumbra \"Beta\""},
        {"Price $HOME `id`/launcher", "Price \\\\$HOME \\\\`id\\\\`/launcher\"",
         "Price $HOME `id`"},
        {"back\\slash 'single'/L\xC3\xA4uncher ~ & ; * ? # = < > |",
         "back\\\\\\\\slash 'single'/L\xC3\xA4uncher ~ & ; * ? # = < > |\"",
         "back\\\\slash 'single'"},
        // Readers trim a value's spaces at its ends: that one is written escaped.
        {"Games /launcher", "Games /launcher\"", "Games\\s"},
        {"100% sure/launcher", "100%% sure/launcher\"", "100% sure", false},
    };
    // Both tools are optional. Without them the text comparisons still run, and the test reports
    // itself as skipped at the end.
    const bool have_validator =
        std::system("command -v desktop-file-validate >/dev/null 2>&1") == 0;
    const bool have_gio = std::system("command -v gio >/dev/null 2>&1") == 0;
    for (const Case& c : cases) {
        Home h;
        const fs::path exe = h.dir.path / c.name;
        const fs::path record = h.dir.path / "argv.txt";
        // A stand-in launcher that writes down its working folder and the arguments it was
        // started with.
        const std::string next = shell_quoted(record.string() + ".new");
        write_file(
            exe,
            "#!/bin/sh\nfor a in \"$(pwd -P)\" \"$0\" \"$@\"; do printf '%s\\n' \"$a\"; done > " +
                next + " && mv " + next + " " + shell_quoted(record) + "\n");
        fs::permissions(exe, fs::perms::owner_all);
        apply_desktop_integration(settings({{"autostart", "true"}}), exe);

        const std::string exec = '"' + path_text(h.dir.path) + "/" + c.exec;
        EXPECT_EQ(exec_line(h.desktop()), exec);
        EXPECT_EQ(exec_line(h.menu()), exec);
        EXPECT_EQ(exec_line(h.autostart()), exec + " --tray");
        for (const fs::path& entry : {h.desktop(), h.menu(), h.autostart()})
            EXPECT_EQ(line_value(entry, "Path"), path_text(h.dir.path) + "/" + c.path) << entry;
        if (have_validator) {
            for (const fs::path& entry : {h.desktop(), h.menu(), h.autostart()}) {
                // The exit code is printed behind the tool's own output, so a result of just
                // "rc=0" means success without a single warning.
                const std::string out = testing::run_command(
                    "desktop-file-validate " + shell_quoted(entry) + " 2>&1; echo rc=$?");
                EXPECT_EQ(out, "rc=0\n") << c.name << ": " << entry;
            }
        }
        // Reached after the text checks and the validation, so a row that can't be launched is
        // still covered by those.
        if (!have_gio || !c.launch) continue;
        for (auto [entry, args] : {std::pair{h.menu(), ""}, std::pair{h.autostart(), "--tray\n"}}) {
            // A record left by the previous launch would end the wait at once and be compared in
            // place of the new one.
            fs::remove(record);
            testing::run_command("gio launch " + shell_quoted(entry) + " 2>&1");
            // gio may return before the started program has written its record. The wait is up to
            // 250 * 20 ms = 5 s, and ends as soon as the record appears.
            for (int i = 0; i < 250 && !fs::exists(record); ++i) ::usleep(20000);
            // The first line is the working folder, which proves Path; the second is the program's
            // own path, which proves that Exec was unescaped to exactly this file.
            EXPECT_EQ(read_file(record),
                      path_text(exe.parent_path()) + "\n" + path_text(exe) + "\n" + args)
                << c.name;
        }
    }
    // Placed last so that the checks that need no tool have run by now; a failure among them still
    // counts as a failure.
    if (!have_validator || !have_gio)
        GTEST_SKIP() << "desktop-file-validate (desktop-file-utils) or gio (libglib2.0-bin) is "
                        "missing; the entries were only checked in part";
}

TEST(DesktopIntegration, PathsAnEntryCannotHoldChangeNothing) {
    const char* paths[] = {
        "/opt/zumbra\nExec=/bin/false/launcher",  // would add a line to the entry
        "/opt/zumbra\xFF/launcher",               // not UTF-8
        "relative/launcher",
    };
    for (const char* path : paths) {
        Home h;
        // An entry that is already there shows that a refused path neither overwrites nor removes
        // it. The listing then proves that no other entry and no icon were written.
        write_file(h.desktop(), "kept");
        apply_desktop_integration(settings({{"autostart", "true"}}), path);
        EXPECT_EQ(files_below(h.home), std::set<std::string>{"Desktop/" + std::string(kEntry)});
        EXPECT_EQ(read_file(h.desktop()), "kept");
    }
}

TEST(DesktopIntegration, ReplacesWhatStandsAtTheEntryName) {
    Home h;
    // A link at the entry's name is replaced, never written through.
    write_file(h.dir.path / "other.txt", "untouched");
    // The link needs its folder beforehand, since the integration hasn't run yet in this home.
    fs::create_directories(h.menu().parent_path());
    fs::create_symlink(h.dir.path / "other.txt", h.menu());
    // A stale desktop entry without the executable bit gets it.
    write_file(h.desktop(), "stale");
    // Set explicitly so that the starting mode doesn't depend on the umask.
    fs::permissions(h.desktop(), fs::perms(0644));

    apply_desktop_integration(settings({}), "/opt/zumbra/launcher");
    EXPECT_FALSE(fs::is_symlink(h.menu()));
    EXPECT_EQ(exec_line(h.menu()), "\"/opt/zumbra/launcher\"");
    // Writing through the link would have put the entry's text into this file.
    EXPECT_EQ(read_file(h.dir.path / "other.txt"), "untouched");
    // The mode is right even though a file with other permissions stood at this name before.
    EXPECT_EQ(mode_of(h.desktop()), 0755u);
    EXPECT_EQ(exec_line(h.desktop()), "\"/opt/zumbra/launcher\"");
}

}  // namespace
}  // namespace zumbra
