/*
 * Paints one whole frame of the launcher from LauncherApp and turns clicks straight into state
 * changes or calls into the logic. Nothing is kept here between frames, so each frame works out
 * labels, enabled states and progress afresh from the app. The painters run back to front on the
 * canvas window's draw list: backdrop first, then title, header, banner, tabs, patch notes and
 * bottom bar. A click is handled in the middle of painting, so a change made by one painter is
 * already visible to the painters after it. Settings panel and account overlay come last, before
 * the canvas is closed.
 */
#include "main/ui/main_screen.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "build_config.h"
#include "core/catalogue/catalogue.h"
#include "core/version/version.h"
#include "main/app/launcher_app.h"
#include "main/install/install_game.h"
#include "main/news/news.h"
#include "main/startup/command_line.h"
#include "main/status/status.h"
#include "main/ui/account_overlay.h"
#include "main/ui/patch_notes.h"
#include "main/ui/primitives.h"
#include "main/ui/settings_panel.h"
#include "main/update/manifest.h"
#include "main/update/update.h"

namespace zumbra::ui {
namespace {

constexpr Colour kOutline{0, 0, 0, 204};
constexpr Colour kSubtitle{178, 178, 178, 178};
constexpr Colour kTrack{26, 26, 26, 26};

// Works byte by byte. The cast to unsigned char is needed because std::toupper is undefined for
// negative values, which a plain char may hold.
std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

ImTextureID texture_id(const Texture& texture) {
    return reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(texture.id));
}

// Tries the selected game's picture first and then falls back to "kestro"; an entry with texture
// id 0 counts as missing. The result points into app.backgrounds, so use it before that map
// changes. On nullptr the backdrop is the plain fill under the gradient.
const Texture* background_for(const LauncherApp& app) {
    for (const std::string& id : {app.selected_game, std::string("kestro")}) {
        auto it = app.backgrounds.find(id);
        if (it != app.backgrounds.end() && it->second.id != 0) return &it->second;
    }
    return nullptr;
}

void paint_backdrop(const LauncherApp& app, ImDrawList* draw_list) {
    ImVec2 origin(0, 0), corner(kCanvasWidth, kCanvasHeight);
    draw_list->AddRectFilled(origin, corner, to_imgui(palette::window_background));
    if (const Texture* background = background_for(app))
        draw_list->AddImage(texture_id(*background), origin, corner, ImVec2(0, 0), ImVec2(1, 1),
                            to_imgui(Colour{140, 140, 153, 255}));
    // Darkens the picture from top to bottom so that text stays readable: black at alpha 38 along
    // the upper edge, growing to 235 along the lower one. It must follow the picture to lie over
    // it.
    ImU32 top = to_imgui(Colour{0, 0, 0, 38});
    ImU32 bottom = to_imgui(Colour{0, 0, 0, 235});
    draw_list->AddRectFilledMultiColor(origin, corner, top, top, bottom, bottom);
}

void paint_title(const GameEntry& game, ImDrawList* draw_list) {
    const ImVec2 kTitleAt(32, 20);
    const std::array<ImVec2, 8> kOutlineSteps = {
        ImVec2(-1, 0),        ImVec2(1, 0),       ImVec2(0, -1),       ImVec2(0, 1),
        ImVec2(-0.7f, -0.7f), ImVec2(0.7f, 0.7f), ImVec2(-0.7f, 0.7f), ImVec2(0.7f, -0.7f),
    };
    // The outline is the same text painted eight times around the title's position, 2.5 units
    // away. Diagonal steps use 0.7 per axis, so 1.75 units each way, which keeps them at about the
    // same distance. The coloured title must come after these copies, or they would cover it.
    for (ImVec2 step : kOutlineSteps)
        paint_text(draw_list, ImVec2(kTitleAt.x + 2.5f * step.x, kTitleAt.y + 2.5f * step.y),
                   Anchor::LeftTop, game.display_name, 38, kOutline);
    paint_text(draw_list, kTitleAt, Anchor::LeftTop, game.display_name, 38, palette::accent);

    std::string subtitle =
        std::string(game.tagline) + "  \xC2\xB7  " + upper(build::PLATFORM_NAME) + " EDITION";
    // Starts 18 units after the measured title: a title 200 wide puts the subtitle at x = 250.
    float x = 32 + text_size(game.display_name, 38).x + 18;
    paint_text(draw_list, ImVec2(x, 38), Anchor::LeftTop, subtitle, 14, kSubtitle);
}

// An id without a name shows "..." as a placeholder. The header tests the id, not the name, to
// choose a panel, so "..." already leads to the account panel.
std::string account_label(const LauncherApp& app) {
    if (!app.account_name.empty()) return "\xF0\x9F\x91\xA4 " + app.account_name;
    if (!app.account_id.empty()) return "\xF0\x9F\x91\xA4 ...";
    return "Log in";
}

void paint_header(LauncherApp& app, const GameEntry& game) {
    if (paint_button(ImRect(1022, 27, 1068, 67), "\xE2\x9A\x99", 20, false, true).clicked)
        app.settings_open = !app.settings_open;

    // Laid out from the right edge leftwards, each as wide as its label.
    float right = 1004;
    // Captures `right` by reference and moves it, so the order of the calls is the order on screen
    // from right to left. A label 60 wide takes 88 units with its padding, from 916 to 1004, and
    // the next link then ends at 898.
    auto link = [&](std::string_view label) {
        float left = right - (text_size(label, 17).x + 28);
        ButtonResponse response = paint_button(ImRect(left, 29, right, 65), label, 17, false, true);
        right = left - 18;
        return response.clicked;
    };
    if (link("Website")) app.effects.open_target(std::string(game.website_url) + "/");
    if (link(account_label(app))) {
        if (app.account_id.empty())
            app.account_panel = panel::Login{};
        else
            app.account_panel = panel::Account{};
        // Drops any message left from an earlier visit, so the panel does not open with it.
        app.account_message.clear();
    }
    if (link("Patch notes")) app.effects.open_target(std::string(game.updates_page_url));
}

void paint_banner(LauncherApp& app) {
    // "0" stands in as the newest version while there is no manifest or its launcher field is
    // empty. The "kestro" manifest is read whichever game is selected.
    std::string newest = "0";
    if (auto it = app.manifests.find("kestro"); it != app.manifests.end()) {
        if (!it->second.launcher.empty()) newest = it->second.launcher;
    }
    if (!version_newer_unsigned_fields(newest, build::LAUNCHER_VERSION) || app.self_update_running)
        return;
    if (paint_button(ImRect(32, 84, 1068, 120), "A new launcher is out: click to download it", 15,
                     false, true)
            .clicked)
        app.effects.open_target(website_base() + "/download/");
}

void paint_tabs(LauncherApp& app, TimePoint now) {
    const GameCatalogue& games = game_catalogue();
    for (std::size_t i = 0; i < games.size(); ++i) {
        const GameEntry& game = games[i];
        bool selected = game.id == app.selected_game;
        // Tabs are 190 wide with a gap of 10, so the second spans 232 to 422. Five fit on the
        // 1100-wide canvas; a sixth would reach 1222.
        float left = 32 + 200.0f * static_cast<float>(i);
        ImRect rect(left, 130, left + 190, 174);
        // While the app is busy the other tabs are disabled, so the game can't be switched from
        // here. The selected tab stays enabled to keep its normal look, and the second test makes
        // a click on it do nothing.
        if (paint_button(rect, game.display_name, 18, selected, selected || !app.busy).clicked &&
            !selected)
            select_game(app, game.id, now);
    }
}

// An empty installed version reads "nothing yet". A missing manifest and a manifest without a game
// version both read "checking...".
std::string footer_text(const LauncherApp& app) {
    std::string installed = app.installed_version.empty()
                                ? std::string("nothing yet")
                                : release_text(app, app.selected_game, app.installed_version);
    std::string newest_game = app.manifest ? app.manifest->game : std::string();
    std::string newest = newest_game.empty() ? std::string("checking...")
                                             : release_text(app, app.selected_game, newest_game);
    const char* dot = "   \xC2\xB7   ";
    return "Installed: " + installed + dot + "Newest: " + newest + dot + "Launcher " +
           build::LAUNCHER_VERSION + " (" + build::PLATFORM_NAME + ")";
}

void paint_bottom_bar(LauncherApp& app, TimePoint now, ImDrawList* draw_list) {
    draw_list->AddRectFilled(ImVec2(0, 530), ImVec2(kCanvasWidth, kCanvasHeight),
                             to_imgui(palette::bar_fill));
    // Computed once per frame, so the status line and the button's label and enabled state agree
    // with each other.
    GameStatus status = compute_status(app);
    paint_text(draw_list, ImVec2(46, 556), Anchor::LeftTop, status.status, 18, palette::plain_text);

    if (app.download_progress) {
        const Progress& progress = *app.download_progress;
        draw_list->AddRectFilled(ImVec2(46, 584), ImVec2(752, 596), to_imgui(kTrack), 6);
        // With a total of 0 only the empty track is shown, which also avoids dividing by zero. The
        // fraction is capped at 1 in case more bytes arrive than announced. The bar is 706 wide,
        // so 25 of 100 fills it from 46 to 222.5.
        if (progress.total != 0) {
            double fraction = std::min(
                static_cast<double>(progress.received) / static_cast<double>(progress.total), 1.0);
            if (fraction > 0)
                draw_list->AddRectFilled(ImVec2(46, 584),
                                         ImVec2(46 + 706 * static_cast<float>(fraction), 596),
                                         to_imgui(palette::accent), 6);
        }
    }

    paint_text(draw_list, ImVec2(46, 604), Anchor::LeftTop, footer_text(app), 13,
               palette::dim_text);

    if (paint_button(ImRect(804, 552, 1054, 618), status.label, 30, true, status.enabled).clicked)
        main_action(app, now, ActionFrom::MainButton);
}

}  // namespace

void draw_main_screen(LauncherApp& app, TimePoint now) {
    begin_canvas("##zumbra-main");
    ImDrawList* draw_list = ImGui::GetWindowDrawList();
    // Title and header use the entry looked up here, before the tabs can react, while the bottom
    // bar reads app.selected_game again. After a tab click the title therefore follows one frame
    // later.
    const GameEntry& game = find_game(app.selected_game);

    paint_backdrop(app, draw_list);
    paint_title(game, draw_list);
    paint_header(app, game);
    paint_banner(app);
    paint_tabs(app, now);
    draw_patch_notes(app);
    paint_bottom_bar(app, now, draw_list);

    // Tested after the header has run, so a click on the gear or the account link takes effect in
    // this same frame.
    if (app.settings_open) draw_settings_panel(app, now);
    if (!std::holds_alternative<panel::Closed>(app.account_panel)) draw_account_overlay(app, now);
    end_canvas();
}

}  // namespace zumbra::ui
