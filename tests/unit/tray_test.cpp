// The tray icon on a private session bus with a stand-in tray host: registration, what the
// host reads back (icon, tooltip, menu), what each click makes the launcher do, a panel that
// restarts, and the quiet failure when there is no tray at all.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "assets/assets.h"
#include "core/image/image.h"
#include "main/app/messages.h"
#include "main/app/ui_context.h"
#include "main/tray/tray.h"
#include "support/tray_host.h"

namespace zumbra {
namespace {

// What a click that brings the window forward asks of it.
const std::vector<WindowCommand> kBroughtForward = {WindowCommand::Show, WindowCommand::Restore,
                                                    WindowCommand::Focus};

using namespace std::chrono_literals;
using testing::PrivateBus;
using testing::ScopedEnv;
using testing::TrayHost;

constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
constexpr const char* kItemPath = "/StatusNotifierItem";

// The menu as the launcher builds it: Open, Play, Check for updates, separator, Quit.
constexpr int kOpen = 1, kPlay = 2, kCheck = 3, kSeparator = 4, kQuit = 5;

// A missing value reads as empty text, so a property that didn't arrive fails its comparison
// instead of crashing the test. The text is copied out and the caller still owns the value.
std::string text_of(GVariant* value) {
    return value ? g_variant_get_string(value, nullptr) : "";
}

// Takes ownership of a reply and releases it at the end of the scope.
struct Owned {
    GVariant* value = nullptr;
    // Takes over the caller's reference without adding one, so the same pointer must not be
    // wrapped twice or released elsewhere.
    explicit Owned(GVariant* v) : value(v) {}
    ~Owned() {
        if (value) g_variant_unref(value);
    }
    // A copy would release the same reference a second time. Deleting the copy operations also
    // leaves the type without a move, so an Owned stays in the scope that made it.
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    // Being explicit, it works in conditions and in EXPECT_TRUE but can't slip into a comparison
    // as a number.
    explicit operator bool() const { return value != nullptr; }
};

// One entry of a dbusmenu a{sv}; nullptr when absent.
GVariant* lookup(GVariant* props, const char* key) {
    // The null type accepts a value of whatever type the entry holds. The result is a new
    // reference, already taken out of its variant box, which callers wrap in an Owned.
    return g_variant_lookup_value(props, key, nullptr);
}

// bus, bus_env and host are optional because SetUp builds them one after another and may skip
// before the later ones. Members are destroyed in reverse order, so the host goes first, then the
// environment setting, and the bus last. A tray made in a test body is gone before all of them.
struct TrayTest : ::testing::Test {
    std::optional<PrivateBus> bus;
    std::optional<ScopedEnv> bus_env;
    std::optional<TrayHost> host;
    MessageSender sender;
    MessageReceiver receiver;
    UiContext ui = make_ui_context({});
    // The exit callback can run on the icon's thread while the test reads the list, so each access
    // to exits takes this lock.
    std::mutex exit_mutex;
    std::vector<int> exits;

    // The order is fixed: the bus must run before its address can be put in the environment, and
    // the address must be there before a test calls make_tray, since create_tray is given none and
    // finds the bus through the environment.
    void SetUp() override {
        bus.emplace();
        // A skip or a failed assertion here ends SetUp, and GoogleTest then doesn't run the test
        // body, so the tests can count on a ready host.
        if (bus->pid <= 0) GTEST_SKIP() << "dbus-daemon is not installed";
        ASSERT_FALSE(bus->address.empty()) << "dbus-daemon did not print its address";
        bus_env.emplace("DBUS_SESSION_BUS_ADDRESS", bus->address.c_str());
        host.emplace(bus->address);
        ASSERT_TRUE(host->ready());
        auto [s, r] = make_channel<WorkerMessage>();
        sender = s;
        receiver = std::move(r);
    }

    // Quit is recorded as a status instead of ending the test program. The callback holds a
    // pointer to the fixture, so the icon must not outlive it.
    std::optional<platform::TrayIcon> make_tray() {
        return create_tray(sender, ui, [this](int status) {
            std::lock_guard lock(exit_mutex);
            exits.push_back(status);
        });
    }

    // Waits up to five seconds for the first registration and gives the newest bus name, or an
    // empty string if none came in time.
    std::string registered_icon() {
        auto names = host->wait_for_registrations(1, 5s);
        return names.empty() ? std::string() : names.back();
    }

    // The caller owns the reply and wraps it in an Owned. A refused call gives a null reply and
    // puts its reason in error when one is passed.
    GVariant* menu_call(const std::string& icon, const char* method, GVariant* args,
                        std::string* error = nullptr) {
        return host->call(icon, "/MenuBar", kMenuInterface, method, args, error);
    }

    // A round trip through the icon's thread: whatever an earlier call set off has finished.
    void settle(const std::string& icon) {
        // Asks about row 0, the menu's root. The assertion returns only from this helper, so a
        // failure is recorded but the calling test goes on.
        Owned reply(menu_call(icon, "AboutToShow", g_variant_new("(i)", 0)));
        ASSERT_TRUE(reply);
    }

    // Takes what is already queued and doesn't wait, so tests call settle first; otherwise a
    // message still on its way would look like one never sent.
    std::vector<WorkerMessage> messages() {
        std::vector<WorkerMessage> all;
        while (auto m = receiver.try_receive()) all.push_back(std::move(*m));
        return all;
    }

    // Returns a copy made under the lock. The lock is released on return, which lets a test lock
    // exit_mutex itself right afterwards.
    std::vector<int> exit_calls() {
        std::lock_guard lock(exit_mutex);
        return exits;
    }
};

TEST_F(TrayTest, RegistersWithTheHostAndShowsTheIconAndTooltip) {
    auto tray = make_tray();
    ASSERT_TRUE(tray);
    std::string icon = registered_icon();
    // The process id alone would not tell two icons of one launcher apart, so the name goes on
    // after the last dash. Only the part that can be predicted is compared.
    EXPECT_TRUE(icon.starts_with("org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-"))
        << icon;
    EXPECT_TRUE(host->name_has_owner(icon));

    struct Case {
        const char* property;
        const char* text;
    };
    for (const Case& c : {Case{"Id", "zumbra-launcher"}, Case{"Title", "Zumbra Launcher"},
                          Case{"Category", "ApplicationStatus"}, Case{"Status", "Active"}}) {
        Owned value(host->property(icon, kItemPath, kItemInterface, c.property));
        EXPECT_EQ(text_of(value.value), c.text) << c.property;
    }
    // False tells the host that a left click should call Activate instead of opening the menu.
    Owned is_menu(host->property(icon, kItemPath, kItemInterface, "ItemIsMenu"));
    ASSERT_TRUE(is_menu);
    EXPECT_FALSE(g_variant_get_boolean(is_menu.value));
    // This path is where the host looks for the menu, so it has to match the object that menu_call
    // talks to.
    Owned menu(host->property(icon, kItemPath, kItemInterface, "Menu"));
    EXPECT_EQ(text_of(menu.value), "/MenuBar");

    Owned tooltip(host->property(icon, kItemPath, kItemInterface, "ToolTip"));
    ASSERT_TRUE(tooltip);
    // The shape is checked before a child is taken by position. In it, child 0 is the icon name, 1
    // the pictures, 2 the title and 3 the longer text.
    ASSERT_STREQ(g_variant_get_type_string(tooltip.value), "(sa(iiay)ss)");
    Owned tooltip_title(g_variant_get_child_value(tooltip.value, 2));
    EXPECT_EQ(text_of(tooltip_title.value), "Zumbra Launcher");

    // The built-in picture, pixel for pixel, as ARGB in network byte order.
    auto picture = decode_image(assets::tray_icon());
    ASSERT_TRUE(picture);
    Owned pixmaps(host->property(icon, kItemPath, kItemInterface, "IconPixmap"));
    ASSERT_TRUE(pixmaps);
    ASSERT_STREQ(g_variant_get_type_string(pixmaps.value), "a(iiay)");
    ASSERT_EQ(g_variant_n_children(pixmaps.value), 1u);
    gint32 width = 0, height = 0;
    GVariant* bytes = nullptr;
    // The @ asks for the byte array as a value with its own reference, which owned_bytes releases.
    g_variant_get_child(pixmaps.value, 0, "(ii@ay)", &width, &height, &bytes);
    Owned owned_bytes(bytes);
    EXPECT_EQ(width, 64);
    EXPECT_EQ(height, 64);
    gsize size = 0;
    // The pointer leads into the variant's own memory, so it is valid only while owned_bytes
    // lives.
    auto* argb = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(bytes, &size, 1));
    // Must hold before the loop, which reads 16384 bytes through a bare pointer.
    ASSERT_EQ(size, 64u * 64u * 4u);
    // Mismatches are counted so that a wrong byte order gives one failure and not up to 4096 of
    // them.
    std::size_t mismatches = 0;
    bool some_translucent = false;
    for (std::size_t i = 0; i < 64u * 64u; ++i) {
        const std::uint8_t* rgba = &picture->rgba[i * 4];
        const std::uint8_t* got = &argb[i * 4];
        // The decoded picture stores red, green, blue, alpha, and the host expects alpha first. A
        // pixel stored as 10, 20, 30, 255 must arrive as 255, 10, 20, 30.
        if (got[0] != rgba[3] || got[1] != rgba[0] || got[2] != rgba[1] || got[3] != rgba[2])
            ++mismatches;
        some_translucent |= rgba[3] != 255;
    }
    EXPECT_EQ(mismatches, 0u);
    EXPECT_TRUE(some_translucent) << "the alpha channel's place would go unchecked";
}

TEST_F(TrayTest, MenuLayoutListsTheFiveRowsInOrder) {
    auto tray = make_tray();
    ASSERT_TRUE(tray);
    std::string icon = registered_icon();

    // Asks from the root (0), at all depths (-1), with an empty name list, which in this protocol
    // means every property.
    Owned reply(menu_call(icon, "GetLayout",
                          g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0))));
    ASSERT_TRUE(reply);
    ASSERT_STREQ(g_variant_get_type_string(reply.value), "(u(ia{sv}av))");
    // Child 0 of the reply is the layout's revision number; the layout itself is child 1.
    Owned root(g_variant_get_child_value(reply.value, 1));
    gint32 root_id = -1;
    GVariant* root_props = nullptr;
    GVariant* children = nullptr;
    g_variant_get(root.value, "(i@a{sv}@av)", &root_id, &root_props, &children);
    // g_variant_get hands out a new reference for each @ part, so they are given owners at once,
    // before an assertion can leave the test.
    Owned owned_root_props(root_props), owned_children(children);
    EXPECT_EQ(root_id, 0);
    Owned display(lookup(root_props, "children-display"));
    EXPECT_EQ(text_of(display.value), "submenu");

    struct Row {
        int id;
        const char* label;  // nullptr for the separator
    };
    const Row rows[] = {{kOpen, "Open"},
                        {kPlay, "Play"},
                        {kCheck, "Check for updates"},
                        {kSeparator, nullptr},
                        {kQuit, "Quit"}};
    // Stops the test on a different number of rows, since the loop takes children by index.
    ASSERT_EQ(g_variant_n_children(children), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        // The children come as an array of variants, so each one has to be taken out of its box
        // before its fields can be read.
        Owned boxed(g_variant_get_child_value(children, i));
        Owned child(g_variant_get_variant(boxed.value));
        gint32 id = -1;
        GVariant* props = nullptr;
        GVariant* grandchildren = nullptr;
        g_variant_get(child.value, "(i@a{sv}@av)", &id, &props, &grandchildren);
        Owned owned_props(props), owned_grandchildren(grandchildren);
        EXPECT_EQ(id, rows[i].id) << i;
        EXPECT_EQ(g_variant_n_children(grandchildren), 0u) << i;
        Owned label(lookup(props, "label"));
        Owned type(lookup(props, "type"));
        Owned enabled(lookup(props, "enabled"));
        Owned visible(lookup(props, "visible"));
        Owned shortcut(lookup(props, "shortcut"));
        if (rows[i].label) {
            EXPECT_EQ(text_of(label.value), rows[i].label) << i;
            EXPECT_FALSE(type) << i;
        } else {
            EXPECT_FALSE(label) << i;
            EXPECT_EQ(text_of(type.value), "separator");
        }
        // Both must be present before their values are read as booleans below, so this one stops
        // the test.
        ASSERT_TRUE(enabled && visible) << i;
        EXPECT_TRUE(g_variant_get_boolean(enabled.value)) << i;
        EXPECT_TRUE(g_variant_get_boolean(visible.value)) << i;
        EXPECT_FALSE(shortcut) << i;
    }

    // A property filter and a single row, as hosts ask when they refresh one entry.
    const gchar* only_label[] = {"label", nullptr};
    Owned one(menu_call(
        icon, "GetGroupProperties",
        g_variant_new("(@ai@as)",
                      g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, &kCheck, 1, sizeof(gint32)),
                      g_variant_new_strv(only_label, -1))));
    ASSERT_TRUE(one);
    Owned entries(g_variant_get_child_value(one.value, 0));
    ASSERT_EQ(g_variant_n_children(entries.value), 1u);
    gint32 id = 0;
    GVariant* props = nullptr;
    g_variant_get_child(entries.value, 0, "(i@a{sv})", &id, &props);
    Owned owned_props(props);
    EXPECT_EQ(id, kCheck);
    // Exactly one property comes back, so the name filter was applied and not merely accepted.
    EXPECT_EQ(g_variant_n_children(props), 1u);
    Owned label(lookup(props, "label"));
    EXPECT_EQ(text_of(label.value), "Check for updates");

    Owned version(host->property(icon, "/MenuBar", kMenuInterface, "Version"));
    ASSERT_TRUE(version);
    EXPECT_EQ(g_variant_get_uint32(version.value), 3u);
}

TEST_F(TrayTest, EachMenuEventGetsItsReaction) {
    auto tray = make_tray();
    ASSERT_TRUE(tray);
    std::string icon = registered_icon();

    struct Case {
        const char* what;
        int id;
        const char* event;
        std::optional<int> tray_menu;  // the TrayMenu position sent, if any
        bool exits;
    };
    // A row's position in the message is its id less one: Open has id 1 and sends 0, and Check for
    // updates has id 3 and sends 2. Quit sends no message and goes through the exit callback.
    const Case cases[] = {
        {"Open", kOpen, "clicked", 0, false},
        {"Play", kPlay, "clicked", 1, false},
        {"Check for updates", kCheck, "clicked", 2, false},
        {"Quit", kQuit, "clicked", std::nullopt, true},
        {"a hover over Open", kOpen, "hovered", std::nullopt, false},
        {"the separator", kSeparator, "clicked", std::nullopt, false},
        {"the menu itself", 0, "clicked", std::nullopt, false},
        {"an unknown row", 99, "clicked", std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        Owned reply(menu_call(icon, "Event",
                              g_variant_new("(isvu)", c.id, c.event, g_variant_new_string(""), 0u),
                              &error));
        // Only the unknown id is answered with an error. A hover, the separator and the root are
        // known to the menu, so they get a normal reply and are then ignored.
        EXPECT_EQ(bool(reply), c.id != 99) << error;
        settle(icon);

        // Both queues are emptied in each row, even where nothing is expected, so that leftovers
        // can't be counted against the next one.
        auto sent = messages();
        auto commands = take_window_commands(ui);
        if (c.tray_menu) {
            ASSERT_EQ(sent.size(), 1u);
            ASSERT_TRUE(std::holds_alternative<TrayMenu>(sent[0]));
            EXPECT_EQ(std::get<TrayMenu>(sent[0]).item, *c.tray_menu);
            EXPECT_EQ(commands, kBroughtForward);
        } else {
            EXPECT_TRUE(sent.empty());
            EXPECT_TRUE(commands.empty());
        }
        // Quit must call the callback exactly once, with status 0; the other rows must not call it
        // at all.
        EXPECT_EQ(exit_calls(), c.exits ? std::vector<int>{0} : std::vector<int>{});
        // Clears the record, or the rows after Quit would still see its exit.
        std::lock_guard lock(exit_mutex);
        exits.clear();
    }

    // A group of events: each click counts, the rest is ignored, unknown rows are reported.
    GVariantBuilder group;
    g_variant_builder_init(&group, G_VARIANT_TYPE("a(isvu)"));
    g_variant_builder_add(&group, "(isvu)", kPlay, "clicked", g_variant_new_int32(0), 0u);
    g_variant_builder_add(&group, "(isvu)", kOpen, "opened", g_variant_new_int32(0), 0u);
    g_variant_builder_add(&group, "(isvu)", 77, "clicked", g_variant_new_int32(0), 0u);
    Owned reply(
        menu_call(icon, "EventGroup", g_variant_new("(@a(isvu))", g_variant_builder_end(&group))));
    // One unknown row doesn't fail the whole group. The call succeeds and lists the ids it didn't
    // find, here only 77.
    ASSERT_TRUE(reply);
    Owned errors(g_variant_get_child_value(reply.value, 0));
    gsize count = 0;
    auto* ids =
        static_cast<const gint32*>(g_variant_get_fixed_array(errors.value, &count, sizeof(gint32)));
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(ids[0], 77);
    settle(icon);
    auto sent = messages();
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_TRUE(std::holds_alternative<TrayMenu>(sent[0]));
    // Position 1 is Play, the one real click in the group.
    EXPECT_EQ(std::get<TrayMenu>(sent[0]).item, 1);
    EXPECT_EQ(take_window_commands(ui), kBroughtForward);
}

TEST_F(TrayTest, ALeftClickShowsTheWindowAndOtherClicksDoNothing) {
    auto tray = make_tray();
    ASSERT_TRUE(tray);
    std::string icon = registered_icon();

    struct Case {
        const char* method;
        // Made when the table is built and passed to a single call, so a row's value must not be
        // used a second time.
        GVariant* args;
        bool shows;
    };
    const Case cases[] = {
        {"SecondaryActivate", g_variant_new("(ii)", 10, 20), false},
        {"ContextMenu", g_variant_new("(ii)", 10, 20), false},
        {"Scroll", g_variant_new("(is)", 120, "vertical"), false},
        {"Activate", g_variant_new("(ii)", 10, 20), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        std::string error;
        Owned reply(host->call(icon, kItemPath, kItemInterface, c.method, c.args, &error));
        // The clicks that do nothing still get a normal reply, so the host sees no error for them.
        EXPECT_TRUE(reply) << error;
        settle(icon);
        auto sent = messages();
        auto commands = take_window_commands(ui);
        if (c.shows) {
            ASSERT_EQ(sent.size(), 1u);
            // A click on the icon sends ShowWindow, while the menu's Open row sends a TrayMenu;
            // both bring the window forward with the same commands.
            EXPECT_TRUE(std::holds_alternative<ShowWindow>(sent[0]));
            EXPECT_EQ(commands, kBroughtForward);
            // A repaint must be asked for as well, so that the window's loop has a reason to wake
            // and carry out the commands.
            EXPECT_TRUE(peek_repaint_deadline(ui));
        } else {
            EXPECT_TRUE(sent.empty());
            EXPECT_TRUE(commands.empty());
        }
    }
    EXPECT_TRUE(exit_calls().empty());
}

TEST_F(TrayTest, RegistersAgainWhenThePanelRestarts) {
    auto tray = make_tray();
    ASSERT_TRUE(tray);
    std::string icon = registered_icon();
    ASSERT_FALSE(icon.empty());

    // Giving up the watcher's name and taking it again looks to the icon like a panel that went
    // away and came back.
    ASSERT_TRUE(host->release_watcher_name());
    ASSERT_TRUE(host->own_watcher_name());
    // The host's list is never cleared, so two entries mean the first registration and one more
    // after the restart.
    auto names = host->wait_for_registrations(2, 5s);
    ASSERT_EQ(names.size(), 2u);
    // The icon keeps its bus name and only announces it again.
    EXPECT_EQ(names[1], icon);
}

TEST_F(TrayTest, SeveralIconsLiveSideBySideAndLeaveTheBusWhenReleased) {
    auto first = make_tray();
    auto second = make_tray();
    ASSERT_TRUE(first && second);
    auto names = host->wait_for_registrations(2, 5s);
    // The checks below take names[0] to be the first icon's, so registrations must arrive in the
    // order the icons were created.
    ASSERT_EQ(names.size(), 2u);
    EXPECT_NE(names[0], names[1]);

    first.reset();
    // Asked without waiting, so releasing the icon must have given up its name by the time reset
    // returns.
    EXPECT_FALSE(host->name_has_owner(names[0]));
    EXPECT_TRUE(host->name_has_owner(names[1]));
    // The name alone would not show that the second icon still works, so it is also made to answer
    // a call.
    Owned still_there(
        host->call(names[1], "/MenuBar", kMenuInterface, "AboutToShow", g_variant_new("(i)", 0)));
    EXPECT_TRUE(still_there);
    second.reset();
    EXPECT_FALSE(host->name_has_owner(names[1]));
}

// Without a tray the launcher runs on without one, and finds that out quickly.
TEST(TrayWithoutHost, CreationFailsQuietly) {
    testing::TempDir folder;
    PrivateBus empty_bus;  // a bus on which no tray host runs
    // Nothing creates this socket, so the address is well formed but a connection to it fails.
    std::string refused = "unix:path=" + (folder.path / "nobody-listens").string();
    std::filesystem::create_directories(folder.path / "runtime");

    struct Case {
        const char* what;
        // The pointers lead into refused and empty_bus, which are declared before the table and
        // outlive it.
        const char* address;  // DBUS_SESSION_BUS_ADDRESS, nullptr for unset
        std::string runtime;  // XDG_RUNTIME_DIR
    };
    const Case cases[] = {
        {"no address and no socket", nullptr, (folder.path / "runtime").string()},
        {"no address and no runtime folder", nullptr, ""},
        {"nothing listening at the address", refused.c_str(), ""},
        {"only an autolaunch address", "autolaunch:", ""},
        {"a bus without a tray host", empty_bus.address.c_str(), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // An empty address means the private bus never started, so that row is passed over. A null
        // one is a case of its own and goes on.
        if (c.address && !*c.address) continue;  // dbus-daemon is not installed
        ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", c.address);
        // An empty runtime folder stands for an unset variable, not for one set to empty text.
        ScopedEnv runtime("XDG_RUNTIME_DIR", c.runtime.empty() ? nullptr : c.runtime.c_str());
        auto [sender, receiver] = make_channel<WorkerMessage>();
        UiContext ui = make_ui_context({});
        bool exited = false;
        auto started = std::chrono::steady_clock::now();
        auto tray = create_tray(sender, ui, [&](int) { exited = true; });
        EXPECT_FALSE(tray);
        // Bounds the time a user would wait at start when there is no tray; a call left to run
        // into a long bus timeout would fail here.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
        // A failed attempt must leave no trace: no message to the launcher and, below, no call to
        // exit.
        EXPECT_FALSE(receiver.try_receive());
        EXPECT_FALSE(exited);
    }
}

// The bus at $XDG_RUNTIME_DIR/bus is the session bus when no address is given.
TEST(TrayWithoutHost, FindsTheBusInTheRuntimeFolder) {
    testing::TempDir runtime;
    // Places the bus's socket at the one path that is tried when no address is set.
    PrivateBus bus(runtime.path / "bus");
    if (bus.pid <= 0) GTEST_SKIP() << "dbus-daemon is not installed";
    ASSERT_FALSE(bus.address.empty());
    TrayHost host(bus.address);
    ASSERT_TRUE(host.ready());

    // The address is removed so that a session bus of the machine running the test can't be used
    // by mistake.
    ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", nullptr);
    ScopedEnv folder("XDG_RUNTIME_DIR", runtime.path.c_str());
    auto [sender, receiver] = make_channel<WorkerMessage>();
    auto tray = create_tray(sender, make_ui_context({}), [](int) {});
    ASSERT_TRUE(tray);
    // The registration must arrive at this host, which proves that the icon joined this bus and
    // not some other.
    EXPECT_EQ(host.wait_for_registrations(1, 5s).size(), 1u);
}

}  // namespace
}  // namespace zumbra
