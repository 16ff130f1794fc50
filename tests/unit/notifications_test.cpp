// Desktop notifications reach a real notification service: a mock org.freedesktop.Notifications
// (python3-dbusmock's notification daemon) on a private session bus records every call.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/platform/platform.h"
#include "main/app/launcher_app.h"
#include "main/notify/notify.h"
#include "support/processes.h"
#include "support/temp_dir.h"
#include "support/test_app.h"
#include "support/tray_host.h"

namespace zumbra {
namespace {

using namespace std::chrono_literals;
using testing::PrivateBus;
using testing::ScopedEnv;

// Sends desktop notifications through platform::show_notification and announce_new_version to a
// mock daemon on a private bus, then checks what arrived. The fixture sets
// DBUS_SESSION_BUS_ADDRESS to that bus, spawns the mock with the changed environment and waits
// until the service name is owned. Results come back over the fixture's own connection: calls()
// unpacks the mock's call log into Notify values. The last test works without the fixture, on a
// bus where nothing has started the service.
struct Notify {
    std::string app_name;
    std::uint32_t replaces = 0;
    std::string icon, title, body;
    std::size_t actions = 0, hints = 0;
    std::int32_t timeout = 0;
};

// Members are destroyed in reverse order, so service and bus_variable go before the bus they
// depend on.
struct NotificationService : ::testing::Test {
    PrivateBus bus;
    std::optional<ScopedEnv> bus_variable;
    testing::Child service;
    GDBusConnection* connection = nullptr;

    void SetUp() override {
        // Debian's own interpreter, which the package installs the module for.
        if (std::system("/usr/bin/python3 -c 'import dbusmock' 2>/dev/null") != 0)
            GTEST_SKIP() << "python3-dbusmock is not installed";
        ASSERT_FALSE(bus.address.empty()) << "dbus-daemon did not start";
        bus_variable.emplace("DBUS_SESSION_BUS_ADDRESS", bus.address.c_str());
        // Copied only after bus_variable is set, so the mock inherits the private bus address and
        // not the desktop's.
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) env.emplace_back(*e);
        service = testing::spawn(
            {"/usr/bin/python3", "-m", "dbusmock", "--template", "notification_daemon"}, env,
            bus.dir.path / "mock.out", bus.dir.path / "mock.err");
        GError* error = nullptr;
        // The message-bus flag makes GDBus send the Hello call, without which a bus daemon accepts
        // no other calls from a client.
        connection = g_dbus_connection_new_for_address_sync(
            bus.address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        g_clear_error(&error);
        ASSERT_TRUE(connection);
        // A spawned process may not have claimed its name yet, so the tests wait for the name and
        // not just for the process.
        ASSERT_TRUE(eventually([&] { return service_is_up(); })) << "the mock service didn't start";
    }
    void TearDown() override {
        // gtest runs TearDown even when SetUp skipped or failed, so the child may never have been
        // spawned and connection may still be null.
        service.kill_and_reap();
        if (connection) g_object_unref(connection);
    }

    template <class Condition>
    static bool eventually(Condition condition) {
        // Up to 400 tries with 25 ms between them give about 10 seconds, plus the time the
        // condition itself takes. The sleep sits in the loop's step, so a condition that already
        // holds returns at once.
        for (int i = 0; i < 400; ++i, std::this_thread::sleep_for(25ms))
            if (condition()) return true;
        return false;
    }
    bool service_is_up() {
        // The question goes to the bus daemon itself, so it can be answered before the mock
        // exists. An error or the 1000 ms timeout gives a null reply, which counts as "not yet".
        GVariant* reply = g_dbus_connection_call_sync(
            connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "NameHasOwner", g_variant_new("(s)", "org.freedesktop.Notifications"),
            G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
        if (!reply) return false;
        // The "b" format writes a gboolean, which is an int; a C++ bool here would be overrun.
        gboolean owned = FALSE;
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
        return owned;
    }
    // Every Notify call the service received, oldest first.
    std::vector<Notify> calls() {
        std::vector<Notify> found;
        // Each entry of the reply is a timestamp, a method name and an array of boxed arguments. A
        // failed call returns an empty list, just like a service that received nothing.
        GVariant* reply = g_dbus_connection_call_sync(
            connection, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
            "org.freedesktop.DBus.Mock", "GetCalls", nullptr, G_VARIANT_TYPE("(a(tsav))"),
            G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
        if (!reply) return found;
        GVariant* list = g_variant_get_child_value(reply, 0);
        for (gsize i = 0; i < g_variant_n_children(list); ++i) {
            GVariant* call = g_variant_get_child_value(list, i);
            const gchar* method = nullptr;
            GVariant* args = nullptr;
            // "&s" borrows the name from call, so method is valid only until call is released;
            // "@av" hands over a reference to args that must be released separately.
            g_variant_get(call, "(t&s@av)", nullptr, &method, &args);
            // The count of 8 also guards the fixed indexes 0 to 7 read below.
            if (std::string_view(method) == "Notify" && g_variant_n_children(args) == 8) {
                // Each argument comes boxed; read it, then let both boxes go.
                auto read = [&](gsize index, auto take) {
                    GVariant* boxed = g_variant_get_child_value(args, index);
                    GVariant* value = g_variant_get_variant(boxed);
                    // The result must own its data, as text does by copying into a std::string,
                    // because the value is released before it is returned.
                    auto result = take(value);
                    g_variant_unref(value);
                    g_variant_unref(boxed);
                    return result;
                };
                auto text = [](GVariant* v) {
                    return std::string(g_variant_get_string(v, nullptr));
                };
                auto count = [](GVariant* v) {
                    return static_cast<std::size_t>(g_variant_n_children(v));
                };
                Notify n;
                n.app_name = read(0, text);
                n.replaces = read(1, [](GVariant* v) { return g_variant_get_uint32(v); });
                n.icon = read(2, text);
                n.title = read(3, text);
                n.body = read(4, text);
                n.actions = read(5, count);
                n.hints = read(6, count);
                n.timeout = read(7, [](GVariant* v) { return g_variant_get_int32(v); });
                found.push_back(n);
            }
            g_variant_unref(args);
            g_variant_unref(call);
        }
        g_variant_unref(list);
        g_variant_unref(reply);
        return found;
    }
};

TEST_F(NotificationService, ANotificationCarriesOnlyTitleAndBody) {
    platform::show_notification(
        "Zumbra Launcher",
        "Notifications are on. You'll get one when a new Zumbra Kestro update is out.");
    // Read once without polling, so this test depends on the service having recorded the call by
    // the time show_notification returns.
    std::vector<Notify> got = calls();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].app_name, "Zumbra Launcher");
    EXPECT_EQ(got[0].replaces, 0u);
    EXPECT_EQ(got[0].icon, "");
    EXPECT_EQ(got[0].title, "Zumbra Launcher");
    EXPECT_EQ(got[0].body,
              "Notifications are on. You'll get one when a new Zumbra Kestro update is out.");
    EXPECT_EQ(got[0].actions, 0u);
    EXPECT_EQ(got[0].hints, 0u);
    EXPECT_EQ(got[0].timeout, -1) << "the service's own expiry";
}

TEST_F(NotificationService, ANewVersionIsAnnouncedThroughTheService) {
    testing::ScopedAppData appdata;
    testing::TestApp t;
    // Swaps the test app's effect for the system's own, so that the announcement travels over
    // D-Bus.
    t.app.effects.show_notification = system_effects().show_notification;
    set_raw(t.app.config, "win", "notify", "true");
    // An earlier version has to be stored: with none, the first version seen is only recorded as
    // the baseline and nothing is shown.
    set_text(t.app.config, "win", "notified", "1.4");
    announce_new_version(t.app, Manifest{.game = "1.10"});
    // Polls because the notification may arrive after announce_new_version returns; the list is
    // then read again to check that there is exactly one.
    ASSERT_TRUE(eventually([&] { return !calls().empty(); }));
    std::vector<Notify> got = calls();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].title, "Zumbra Kestro Open Beta 1.10 is out");
    EXPECT_EQ(got[0].body, "Open the launcher to play it.");
}

// Nothing is asserted about the two notifications: the test passes when both calls simply return.
TEST(Notifications, WithoutAServiceOrABusNothingHappens) {
    {
        PrivateBus bus;
        ASSERT_FALSE(bus.address.empty());
        ScopedEnv variable("DBUS_SESSION_BUS_ADDRESS", bus.address.c_str());
        platform::show_notification("title", "body");  // nobody owns the service's name
    }
    ScopedEnv variable("DBUS_SESSION_BUS_ADDRESS", nullptr);
    platform::show_notification("title", "body");
}

}  // namespace
}  // namespace zumbra
