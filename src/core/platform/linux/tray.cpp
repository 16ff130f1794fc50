// The tray icon on Linux desktops: an org.kde.StatusNotifierItem whose menu is exported as
// com.canonical.dbusmenu, registered with the org.kde.StatusNotifierWatcher on the session bus.
// Each icon has a private bus connection and a thread of its own running its own GMainContext,
// so every D-Bus handler below runs on that thread and icons never share state.
// Implemented: TrayIcon, create_tray_icon: the icon's picture, title and tooltip, a click on the
// icon (Activate) and a flat menu of rows and separators; a tray host that restarts is given the
// icon again.
// Missing: the middle click, scrolling and ContextMenu do nothing (hosts draw the menu
// themselves); no themed, attention or overlay icons; no submenus, check marks or disabled rows;
// the look can't change once made. Trays that only know the older XEmbed protocol show nothing.
//
// Contents: interfaces · item values · menu values · item handlers ·
// menu handlers · registration · the tray thread · create_tray_icon

#include <gio/gio.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>

#include "core/platform/linux/session_bus.h"
#include "core/platform/platform.h"

namespace zumbra::platform {
namespace {

// ---- Interfaces ------------------------------------------------------------------------------

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
// A tray host answers at once; a bus without one must not hold up the launcher's start.
constexpr int kRegisterTimeoutMs = 1000;
// The menu never changes, so its layout keeps its first revision.
constexpr guint32 kLayoutRevision = 1;
constexpr guint32 kDBusNameFlagDoNotQueue = 4;
constexpr guint32 kDBusRequestNamePrimaryOwner = 1;
// A bus that doesn't answer the release in time still loses the name when the connection closes.
constexpr int kReleaseTimeoutMs = 2000;

// GDBus checks every incoming call against these signatures before a handler sees it.
constexpr const char* kInterfaces = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="Activate">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="SecondaryActivate">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="Scroll">
      <arg name="delta" type="i" direction="in"/>
      <arg name="orientation" type="s" direction="in"/>
    </method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg name="parentId" type="i" direction="in"/>
      <arg name="recursionDepth" type="i" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/>
      <arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="properties" type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/>
      <arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/>
      <arg name="eventId" type="s" direction="in"/>
      <arg name="data" type="v" direction="in"/>
      <arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg name="events" type="a(isvu)" direction="in"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg name="id" type="i" direction="in"/>
      <arg name="needUpdate" type="b" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="updatesNeeded" type="ai" direction="out"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg name="updatedProps" type="a(ia{sv})"/>
      <arg name="removedProps" type="a(ias)"/>
    </signal>
    <signal name="LayoutUpdated">
      <arg name="revision" type="u"/>
      <arg name="parent" type="i"/>
    </signal>
    <signal name="ItemActivationRequested">
      <arg name="id" type="i"/>
      <arg name="timestamp" type="u"/>
    </signal>
  </interface>
</node>)xml";

std::atomic<int> g_icons_made{0};

struct Tray {
    // Set before the thread starts and only read after.
    TrayIconLook look;
    TrayEvents events;
    std::string bus_name;
    std::vector<std::uint8_t> argb;  // the icon in the item's pixel order
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    std::thread thread;

    // The tray thread's own.
    GDBusConnection* connection = nullptr;
    GDBusNodeInfo* node = nullptr;
    guint item_object = 0;
    guint menu_object = 0;
    guint watch = 0;
    int held_by_glib = 0;  // registrations whose user data GLib has not handed back yet
    bool watcher_gone = false;
};

void release_user_data(gpointer data) {
    static_cast<Tray*>(data)->held_by_glib--;
}

// ---- Item values -----------------------------------------------------------------------------

// ARGB32 in network byte order, as the item's pixmaps carry it; empty for a malformed picture.
std::vector<std::uint8_t> to_argb(const Image& image) {
    std::size_t pixels = static_cast<std::size_t>(image.width) * image.height;
    if (pixels == 0 || image.rgba.size() != pixels * 4) return {};
    std::vector<std::uint8_t> argb(pixels * 4);
    for (std::size_t i = 0; i < pixels; ++i) {
        const std::uint8_t* from = &image.rgba[i * 4];
        std::uint8_t* to = &argb[i * 4];
        to[0] = from[3];
        to[1] = from[0];
        to[2] = from[1];
        to[3] = from[2];
    }
    return argb;
}

GVariant* pixmaps(const Tray& tray) {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
    if (!tray.argb.empty()) {
        GVariant* bytes =
            g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, tray.argb.data(), tray.argb.size(), 1);
        g_variant_builder_add(&list, "(ii@ay)", static_cast<gint32>(tray.look.icon.width),
                              static_cast<gint32>(tray.look.icon.height), bytes);
    }
    return g_variant_builder_end(&list);
}

GVariant* no_pixmaps() {
    return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
}

GVariant* item_property(const Tray& tray, std::string_view name) {
    const std::string& title = tray.look.tooltip;
    if (name == "Category") return g_variant_new_string("ApplicationStatus");
    if (name == "Id") return g_variant_new_string(tray.look.id.c_str());
    if (name == "Title") return g_variant_new_string(title.c_str());
    if (name == "Status") return g_variant_new_string("Active");
    if (name == "WindowId") return g_variant_new_int32(0);
    if (name == "IconPixmap") return pixmaps(tray);
    if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return no_pixmaps();
    if (name == "IconThemePath" || name == "IconName" || name == "OverlayIconName" ||
        name == "AttentionIconName" || name == "AttentionMovieName")
        return g_variant_new_string("");
    if (name == "ToolTip")
        return g_variant_new("(s@a(iiay)ss)", "", no_pixmaps(), title.c_str(), "");
    if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (name == "Menu") return g_variant_new_object_path(kMenuPath);
    return nullptr;
}

// ---- Menu values -----------------------------------------------------------------------------

// The menu row with the id; nothing for the root (0) and for ids the menu lacks.
const TrayMenuItem* find_item(const Tray& tray, int id) {
    if (id == 0) return nullptr;
    for (const TrayMenuItem& item : tray.look.items)
        if (item.id == id) return &item;
    return nullptr;
}

bool is_known(const Tray& tray, int id) {
    return id == 0 || find_item(tray, id);
}

// One property of a row (or of the root when item is null); nothing when it has none by that
// name.
GVariant* menu_property(const TrayMenuItem* item, std::string_view name) {
    if (!item) return name == "children-display" ? g_variant_new_string("submenu") : nullptr;
    bool separator = item->label.empty();
    if (name == "type" && separator) return g_variant_new_string("separator");
    if (name == "label" && !separator) return g_variant_new_string(item->label.c_str());
    if (name == "enabled" || name == "visible") return g_variant_new_boolean(TRUE);
    return nullptr;
}

// The properties the caller asked for (all of them for an empty list).
GVariant* menu_properties(const TrayMenuItem* item, GVariant* wanted_names) {
    static constexpr const char* kAll[] = {"children-display", "type", "label", "enabled",
                                           "visible"};
    const gchar** wanted = g_variant_get_strv(wanted_names, nullptr);
    bool everything = !wanted[0];
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    for (const char* name : kAll) {
        if (!everything && !g_strv_contains(wanted, name)) continue;
        if (GVariant* value = menu_property(item, name))
            g_variant_builder_add(&props, "{sv}", name, value);
    }
    g_free(wanted);
    return g_variant_builder_end(&props);
}

GVariant* layout_node(const Tray& tray, const TrayMenuItem* item, int depth, GVariant* names) {
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    if (!item && depth != 0) {
        int below = depth < 0 ? depth : depth - 1;
        for (const TrayMenuItem& child : tray.look.items)
            g_variant_builder_add(&children, "v", layout_node(tray, &child, below, names));
    }
    return g_variant_new("(i@a{sv}@av)", item ? item->id : 0, menu_properties(item, names),
                         g_variant_builder_end(&children));
}

GVariant* menu_object_property(std::string_view name) {
    if (name == "Version") return g_variant_new_uint32(3);
    if (name == "TextDirection") return g_variant_new_string("ltr");
    if (name == "Status") return g_variant_new_string("normal");
    if (name == "IconThemePath") return g_variant_new_strv(nullptr, 0);
    return nullptr;
}

// ---- Item handlers ---------------------------------------------------------------------------

// A callback of the program's must not unwind through GLib.
template <class F>
void call_safely(F&& callback) {
    try {
        callback();
    } catch (...) {
    }
}

void item_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                 GVariant*, GDBusMethodInvocation* invocation, gpointer data) {
    const Tray& tray = *static_cast<Tray*>(data);
    // The host shows the menu itself; the other clicks and scrolling mean nothing here.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (std::string_view(method) == "Activate" && tray.events.activated)
        call_safely(tray.events.activated);
}

GVariant* item_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                   GError** error, gpointer data) {
    GVariant* value = item_property(*static_cast<Tray*>(data), name);
    if (!value)
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No property %s", name);
    return value;
}

// ---- Menu handlers ---------------------------------------------------------------------------

void return_unknown_item(GDBusMethodInvocation* invocation, int id) {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                          "No menu item %d", id);
}

void click(const Tray& tray, int id, std::string_view event) {
    const TrayMenuItem* item = find_item(tray, id);
    if (event != "clicked" || !item || item->label.empty() || !tray.events.menu_clicked) return;
    call_safely([&] { tray.events.menu_clicked(id); });
}

void menu_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                 GVariant* args, GDBusMethodInvocation* invocation, gpointer data) {
    const Tray& tray = *static_cast<Tray*>(data);
    std::string_view name = method;
    if (name == "GetLayout") {
        gint32 parent = 0, depth = 0;
        GVariant* names = nullptr;
        g_variant_get(args, "(ii@as)", &parent, &depth, &names);
        if (is_known(tray, parent)) {
            GVariant* layout = layout_node(tray, find_item(tray, parent), depth, names);
            g_dbus_method_invocation_return_value(
                invocation, g_variant_new("(u@(ia{sv}av))", kLayoutRevision, layout));
        } else {
            return_unknown_item(invocation, parent);
        }
        g_variant_unref(names);
    } else if (name == "GetGroupProperties") {
        GVariant* ids = nullptr;
        GVariant* names = nullptr;
        g_variant_get(args, "(@ai@as)", &ids, &names);
        std::vector<int> wanted;
        gsize count = 0;
        const gint32* given =
            static_cast<const gint32*>(g_variant_get_fixed_array(ids, &count, sizeof(gint32)));
        wanted.assign(given, given + count);
        if (wanted.empty()) {
            wanted.push_back(0);
            for (const TrayMenuItem& item : tray.look.items) wanted.push_back(item.id);
        }
        GVariantBuilder result;
        g_variant_builder_init(&result, G_VARIANT_TYPE("a(ia{sv})"));
        for (int id : wanted) {
            if (!is_known(tray, id)) continue;
            g_variant_builder_add(&result, "(i@a{sv})", id,
                                  menu_properties(find_item(tray, id), names));
        }
        g_dbus_method_invocation_return_value(
            invocation, g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&result)));
        g_variant_unref(ids);
        g_variant_unref(names);
    } else if (name == "GetProperty") {
        gint32 id = 0;
        const gchar* property = nullptr;
        g_variant_get(args, "(i&s)", &id, &property);
        GVariant* value =
            is_known(tray, id) ? menu_property(find_item(tray, id), property) : nullptr;
        if (value)
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
        else
            g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR,
                                                  G_DBUS_ERROR_INVALID_ARGS,
                                                  "No property %s on menu item %d", property, id);
    } else if (name == "Event") {
        gint32 id = 0;
        const gchar* event = nullptr;
        g_variant_get(args, "(i&svu)", &id, &event, nullptr, nullptr);
        if (!is_known(tray, id)) {
            return_unknown_item(invocation, id);
            return;
        }
        std::string event_id = event;
        g_dbus_method_invocation_return_value(invocation, nullptr);
        click(tray, id, event_id);
    } else if (name == "EventGroup") {
        GVariantIter* events = nullptr;
        g_variant_get(args, "(a(isvu))", &events);
        std::vector<std::pair<int, std::string>> clicks;
        GVariantBuilder errors;
        g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
        gint32 id = 0;
        const gchar* event = nullptr;
        while (g_variant_iter_next(events, "(i&svu)", &id, &event, nullptr, nullptr)) {
            if (is_known(tray, id))
                clicks.emplace_back(id, event);
            else
                g_variant_builder_add(&errors, "i", id);
        }
        g_variant_iter_free(events);
        g_dbus_method_invocation_return_value(
            invocation, g_variant_new("(@ai)", g_variant_builder_end(&errors)));
        for (const auto& [clicked, kind] : clicks) click(tray, clicked, kind);
    } else if (name == "AboutToShow") {
        gint32 id = 0;
        g_variant_get(args, "(i)", &id);
        if (is_known(tray, id))
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
        else
            return_unknown_item(invocation, id);
    } else if (name == "AboutToShowGroup") {
        GVariantIter* ids = nullptr;
        g_variant_get(args, "(ai)", &ids);
        GVariantBuilder errors;
        g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
        gint32 id = 0;
        while (g_variant_iter_next(ids, "i", &id))
            if (!is_known(tray, id)) g_variant_builder_add(&errors, "i", id);
        g_variant_iter_free(ids);
        g_dbus_method_invocation_return_value(
            invocation,
            g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                          g_variant_builder_end(&errors)));
    } else {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                              "No method %s", method);
    }
}

GVariant* menu_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                   GError** error, gpointer) {
    GVariant* value = menu_object_property(name);
    if (!value)
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No property %s", name);
    return value;
}

const GDBusInterfaceVTable kItemVTable = {item_method, item_get, nullptr, {}};
const GDBusInterfaceVTable kMenuVTable = {menu_method, menu_get, nullptr, {}};

// ---- Registration ----------------------------------------------------------------------------

GVariant* register_arguments(const Tray& tray) {
    return g_variant_new("(s)", tray.bus_name.c_str());
}

// Tells the tray host about the icon and waits for its answer; false when none answers.
bool register_with_watcher(Tray& tray) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        tray.connection, kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
        register_arguments(tray), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, kRegisterTimeoutMs,
        nullptr, &error);
    g_clear_error(&error);
    if (!reply) return false;
    g_variant_unref(reply);
    return true;
}

// A panel that restarts brings a new watcher, which knows nothing of the icon.
void watcher_appeared(GDBusConnection* connection, const gchar*, const gchar*, gpointer data) {
    Tray& tray = *static_cast<Tray*>(data);
    if (!tray.watcher_gone) return;
    tray.watcher_gone = false;
    g_dbus_connection_call(connection, kWatcherName, kWatcherPath, kWatcherName,
                           "RegisterStatusNotifierItem", register_arguments(tray), nullptr,
                           G_DBUS_CALL_FLAGS_NO_AUTO_START, kRegisterTimeoutMs, nullptr, nullptr,
                           nullptr);
}

void watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
    static_cast<Tray*>(data)->watcher_gone = true;
}

bool own_name(Tray& tray) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        tray.connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", tray.bus_name.c_str(), kDBusNameFlagDoNotQueue),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    g_clear_error(&error);
    if (!reply) return false;
    guint32 result = 0;
    g_variant_get(reply, "(u)", &result);
    g_variant_unref(reply);
    return result == kDBusRequestNamePrimaryOwner;
}

// ---- The tray thread -------------------------------------------------------------------------

// Connects, exports both objects, takes the icon's name and registers it; false at the first
// step that fails (what was done is undone by stop()).
bool start(Tray& tray, const std::string& address) {
    tray.connection = connect_session_bus(address);
    if (!tray.connection) return false;

    tray.node = g_dbus_node_info_new_for_xml(kInterfaces, nullptr);
    if (!tray.node) return false;
    GDBusInterfaceInfo* item =
        g_dbus_node_info_lookup_interface(tray.node, "org.kde.StatusNotifierItem");
    GDBusInterfaceInfo* menu = g_dbus_node_info_lookup_interface(tray.node, kMenuInterface);
    tray.item_object = g_dbus_connection_register_object(
        tray.connection, kItemPath, item, &kItemVTable, &tray, release_user_data, nullptr);
    if (tray.item_object) tray.held_by_glib++;
    tray.menu_object = g_dbus_connection_register_object(
        tray.connection, kMenuPath, menu, &kMenuVTable, &tray, release_user_data, nullptr);
    if (tray.menu_object) tray.held_by_glib++;
    if (!tray.item_object || !tray.menu_object || !own_name(tray)) return false;

    g_dbus_connection_emit_signal(tray.connection, nullptr, kMenuPath, kMenuInterface,
                                  "LayoutUpdated", g_variant_new("(ui)", kLayoutRevision, 0),
                                  nullptr);
    if (!register_with_watcher(tray)) return false;
    tray.watch = g_bus_watch_name_on_connection(tray.connection, kWatcherName,
                                                G_BUS_NAME_WATCHER_FLAGS_NONE, watcher_appeared,
                                                watcher_vanished, &tray, release_user_data);
    if (tray.watch) tray.held_by_glib++;
    return true;
}

void drain(GMainContext* context) {
    while (g_main_context_iteration(context, FALSE)) {
    }
}

// Undoes start(), waiting until GLib has let go of every pointer to the tray.
void release_name(Tray& tray) {
    if (tray.bus_name.empty()) return;
    GVariant* reply = g_dbus_connection_call_sync(
        tray.connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "ReleaseName", g_variant_new("(s)", tray.bus_name.c_str()), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, kReleaseTimeoutMs, nullptr, nullptr);
    if (reply) g_variant_unref(reply);
}

void stop(Tray& tray) {
    if (tray.watch) g_bus_unwatch_name(tray.watch);
    if (tray.item_object) g_dbus_connection_unregister_object(tray.connection, tray.item_object);
    if (tray.menu_object) g_dbus_connection_unregister_object(tray.connection, tray.menu_object);
    while (tray.held_by_glib > 0) g_main_context_iteration(tray.context, TRUE);
    if (tray.connection) {
        // The name is given up with a reply before the connection closes, so the icon is gone
        // from the bus (and the host drops it) by the time the tray's owner lets go; the close
        // alone would release it only whenever the bus noticed.
        release_name(tray);
        g_dbus_connection_close_sync(tray.connection, nullptr, nullptr);
        drain(tray.context);
        g_object_unref(tray.connection);
    }
    if (tray.node) g_dbus_node_info_unref(tray.node);
    drain(tray.context);
}

void run_tray(Tray& tray, const std::string& address, std::promise<bool>& started) {
    g_main_context_push_thread_default(tray.context);
    bool ok = start(tray, address);
    started.set_value(ok);
    if (ok) g_main_loop_run(tray.loop);
    stop(tray);
    g_main_context_pop_thread_default(tray.context);
}

gboolean quit_loop(gpointer loop) {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
}

}  // namespace

// Owns the tray and its thread; destroying it ends the loop and joins the thread.
struct TrayIcon::State {
    std::unique_ptr<Tray> tray;

    explicit State(std::unique_ptr<Tray> t) : tray(std::move(t)) {}
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State() {
        // Through the loop's own context, so a quit can't land before the loop has started.
        GSource* quit = g_idle_source_new();
        g_source_set_callback(quit, quit_loop, tray->loop, nullptr);
        g_source_attach(quit, tray->context);
        g_source_unref(quit);
        tray->thread.join();
        g_main_loop_unref(tray->loop);
        g_main_context_unref(tray->context);
    }
};

TrayIcon::TrayIcon(std::unique_ptr<State> state) : state_(std::move(state)) {}
TrayIcon::TrayIcon(TrayIcon&& other) noexcept = default;
TrayIcon& TrayIcon::operator=(TrayIcon&& other) noexcept = default;
TrayIcon::~TrayIcon() = default;

std::optional<TrayIcon> create_tray_icon(TrayIconLook look, TrayEvents events) {
    auto address = session_bus_address();
    if (!address) return std::nullopt;

    auto tray = std::make_unique<Tray>();
    tray->argb = to_argb(look.icon);
    tray->look = std::move(look);
    tray->events = std::move(events);
    tray->bus_name = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-" +
                     std::to_string(++g_icons_made);
    tray->context = g_main_context_new();
    tray->loop = g_main_loop_new(tray->context, FALSE);

    std::promise<bool> started;
    std::future<bool> result = started.get_future();
    Tray* raw = tray.get();
    raw->thread = std::thread([raw, address = *address, started = std::move(started)]() mutable {
        run_tray(*raw, address, started);
    });
    if (!result.get()) {
        raw->thread.join();
        g_main_loop_unref(raw->loop);
        g_main_context_unref(raw->context);
        return std::nullopt;
    }
    return TrayIcon(std::make_unique<TrayIcon::State>(std::move(tray)));
}

}  // namespace zumbra::platform
