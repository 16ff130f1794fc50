/*
 * Draws the settings panel in its own window and applies each click at once, without a confirm
 * step. Switch rows read their state from app.config every frame, and a click writes the opposite
 * value, saves it and applies its side effects. Action rows close the panel and then call into the
 * install or update logic. Whether a press outside closes the panel is decided before the rows are
 * drawn but carried out after the window has ended, so the frame is always painted whole.
 */
#include "main/ui/settings_panel.h"

#include <filesystem>
#include <string>
#include <system_error>
#include <variant>

#include "build_config.h"
#include "core/desktop/desktop.h"
#include "core/locations/locations.h"
#include "core/text/path_text.h"
#include "main/app/launcher_app.h"
#include "main/install/install_game.h"
#include "main/ui/primitives.h"
#include "main/update/update.h"

namespace zumbra::ui {
namespace {

const ImRect kPanel(548, 73, 1068, 463);
// Must match the gear button's rectangle in the main screen's header. A press on the gear is left
// to that button: if the press closed the panel here, the release would toggle it open again.
const ImRect kGear(1022, 27, 1068, 67);
constexpr Colour kPanelFill{16, 16, 21, 255};
constexpr Colour kPanelStroke{40, 40, 40, 40};
constexpr Colour kRowHover{14, 14, 14, 14};
constexpr Colour kBoxStroke{120, 120, 120, 120};
constexpr Colour kSeparator{30, 30, 30, 30};
constexpr Colour kVersionText{110, 110, 110, 110};

// One row: its text, the section and key it is stored under, and the value passed to get_bool as
// the default. Drawing and toggling must use the same default, or the first click could write the
// state already shown.
struct Switch {
    const char* label;
    const char* section;
    const char* key;
    bool default_on;
};

constexpr const char* kNotifyLabel = build::NOTIFY_LABEL;
constexpr const char* kAutostartLabel = build::AUTOSTART_LABEL;

// draw_switches counts to 6, so its bound has to change together with this table. The sixth row
// ends at y = 271, just above the separator at 278; a seventh would run into the action rows.
const Switch kSwitches[] = {
    {"Quit the launcher when the game starts (off: it waits in the tray)", "launcher",
     "quit_on_play", false},
    {kNotifyLabel, "win", "notify", false},
    {"Desktop shortcut", "win", "desktop", true},
    {"Start menu shortcut", "win", "startmenu", true},
    {kAutostartLabel, "win", "autostart", false},
    {"Closing the window keeps it in the tray", "win", "tray_on_close", false},
};

// A row's click area: clickable when enabled, hover-only otherwise.
ButtonResponse row_area(ImRect rect, const char* id, bool enabled) {
    // For a disabled row the response stays all false, so the caller neither highlights it nor
    // acts on it.
    ButtonResponse response;
    ImGui::SetCursorScreenPos(rect.Min);
    if (enabled) {
        response.clicked = ImGui::InvisibleButton(id, rect.GetSize());
        response.hovered = ImGui::IsItemHovered();
        if (response.hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    } else {
        ImGui::BeginDisabled(true);
        ImGui::InvisibleButton(id, rect.GetSize());
        ImGui::EndDisabled();
    }
    return response;
}

void toggle(LauncherApp& app, const Switch& row) {
    // The old state is kept because the notification below depends on it. The new value is stored
    // and saved before the desktop integration is applied from the same config.
    bool was_on = get_bool(app.config, row.section, row.key, row.default_on);
    set_raw(app.config, row.section, row.key, was_on ? "false" : "true");
    save_config(app.config);
    // As string views these compare by content; comparing the raw pointers with == would compare
    // addresses.
    std::string_view section = row.section, key = row.key;
    // "notify" is the one key in the "win" section that needs no desktop integration, and the
    // "launcher" section needs none either.
    if (section == "win" && key != "notify") apply_desktop_integration(app.config);
    // Shown only when notifications go from off to on, so the user sees at once what one looks
    // like.
    if (key == "notify" && !was_on)
        app.effects.show_notification(
            "Zumbra Launcher",
            "Notifications are on. You'll get one when a new Zumbra Kestro update is out.");
}

void draw_switches(LauncherApp& app, ImDrawList* draw_list) {
    for (int i = 0; i < 6; ++i) {
        const Switch& row = kSwitches[i];
        // Rows are 30 high and 32 apart. Row 2 starts at 145 with its middle at 160, so its tick
        // box spans 152 to 168.
        float top = 81 + 32.0f * i, middle = top + 15;
        ImRect area(554, top, 1062, top + 30);
        // Every row uses the id "##switch", so the index has to tell them apart.
        ImGui::PushID(i);
        ButtonResponse response = row_area(area, "##switch", true);
        ImGui::PopID();
        if (response.hovered) draw_list->AddRectFilled(area.Min, area.Max, to_imgui(kRowHover), 6);

        bool on = get_bool(app.config, row.section, row.key, row.default_on);
        ImVec2 box_min(562, middle - 8), box_max(578, middle + 8);
        if (on) {
            draw_list->AddRectFilled(box_min, box_max, to_imgui(palette::accent), 4);
            draw_list->AddRect(box_min, box_max, to_imgui(palette::accent), 4, 0, 1.5f);
            paint_text(draw_list, ImVec2(570, middle), Anchor::Center, "\xE2\x9C\x94", 12,
                       palette::text_on_accent);
        } else {
            draw_list->AddRect(box_min, box_max, to_imgui(kBoxStroke), 4, 0, 1.5f);
        }
        paint_text(draw_list, ImVec2(588, middle), Anchor::LeftCenter, row.label, 15,
                   palette::plain_text);
        // Handled after the row is painted, so the box shows its new state from the next frame on.
        if (response.clicked) toggle(app, row);
    }
}

void open_game_folder(LauncherApp& app) {
    std::filesystem::path folder = install_dir(app.selected_game);
    std::error_code ec;
    // Creates the folder first, so there is something to open even before the game is installed.
    // The error_code form reports a file-system failure without throwing, and the open call
    // follows either way.
    std::filesystem::create_directories(folder, ec);
    app.effects.open_target(path_text(folder));
}

// The position in `labels` is also the case number in the switch below and decides what is
// enabled: the first two rows always work, while repair and uninstall wait until the app is no
// longer busy. Keep all three in step when rows are added or moved.
void draw_actions(LauncherApp& app, TimePoint now, ImDrawList* draw_list) {
    const char* labels[] = {"Check for updates", "Open the game folder",
                            "Repair (download the game again)", "Uninstall the game"};
    for (int j = 0; j < 4; ++j) {
        bool enabled = j < 2 || !app.busy;
        float top = 285 + 32.0f * j, middle = top + 15;
        ImRect area(554, top, 1062, top + 30);
        ImGui::PushID(100 + j);
        ButtonResponse response = row_area(area, "##action", enabled);
        ImGui::PopID();
        if (response.hovered) draw_list->AddRectFilled(area.Min, area.Max, to_imgui(kRowHover), 6);
        paint_text(draw_list, ImVec2(566, middle), Anchor::LeftCenter, labels[j], 15,
                   enabled ? palette::plain_text : palette::disabled_text);
        if (!response.clicked) continue;
        // The panel disappears from the next frame; the remaining rows are still painted in this
        // one.
        app.settings_open = false;
        switch (j) {
            case 0:
                check_for_updates(app);
                break;
            case 1:
                open_game_folder(app);
                break;
            case 2:
                repair_game(app, now);
                break;
            case 3:
                uninstall_game(app);
                break;
        }
    }
}

}  // namespace

void draw_settings_panel(LauncherApp& app, TimePoint now) {
    // Decided before the rows react: a press outside both the panel and the gear closes the
    // panel after this frame's drawing.
    ImGuiIO& io = ImGui::GetIO();
    bool pressed = false;
    // Any mouse button counts. Only the moment of pressing matters, so the release that opened the
    // panel through the gear does not close it again.
    for (int button = 0; button < ImGuiMouseButton_COUNT; ++button)
        pressed = pressed || ImGui::IsMouseClicked(button);
    // The account overlay, when open, lies over the panel and takes those presses itself.
    bool close = pressed && !kPanel.Contains(io.MousePos) && !kGear.Contains(io.MousePos) &&
                 std::holds_alternative<panel::Closed>(app.account_panel);

    // A window of its own above the main screen: the panel takes the pointer wherever it lies,
    // so nothing beneath it (the patch-notes cards) reacts to a click on the panel.
    ImGui::SetNextWindowPos(kPanel.Min);
    ImGui::SetNextWindowSize(kPanel.GetSize());
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::Begin("##settings-panel", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground |
                     ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoNav);
    // Popped as soon as Begin has used them, and the count must match the two pushes above.
    ImGui::PopStyleVar(2);
    ImDrawList* draw_list = ImGui::GetWindowDrawList();
    draw_list->AddRectFilled(kPanel.Min, kPanel.Max, to_imgui(kPanelFill), 12);
    draw_list->AddRect(kPanel.Min, kPanel.Max, to_imgui(kPanelStroke), 12, 0, 1.0f);

    draw_switches(app, draw_list);
    draw_list->AddLine(ImVec2(558, 278), ImVec2(1058, 278), to_imgui(kSeparator), 1.0f);
    draw_actions(app, now, draw_list);
    draw_list->AddLine(ImVec2(558, 418), ImVec2(1058, 418), to_imgui(kSeparator), 1.0f);
    paint_text(draw_list, ImVec2(566, 435), Anchor::LeftCenter,
               std::string("Launcher ") + build::LAUNCHER_VERSION + " \xC2\xB7 " +
                   build::PLATFORM_NAME + " edition",
               14, kVersionText);
    ImGui::End();

    // Runs after End, so the toolkit's window calls stay paired whether or not the panel closes.
    if (close) app.settings_open = false;
}

}  // namespace zumbra::ui
