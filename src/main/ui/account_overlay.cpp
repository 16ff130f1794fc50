#include "main/ui/account_overlay.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <variant>

#include <imgui.h>
#include <imgui_stdlib.h>
#include <nlohmann/json.hpp>

#include "build_config.h"
#include "main/app/launcher_app.h"
#include "main/startup/command_line.h"
#include "main/ui/primitives.h"
#include "main/webapi/api_request.h"

namespace zumbra::ui {
namespace {

// The dialog's content column and the controls placed in it.
constexpr float kLeft = 342;
constexpr float kWidth = 416;
constexpr float kRight = kLeft + kWidth;
constexpr float kButtonHeight = 46;
constexpr float kButtonStep = 54;
constexpr float kFieldHeight = 44;
constexpr float kFieldStep = 52;
constexpr float kFieldTextSize = 18;
constexpr std::size_t kNameLimit = 16;
constexpr std::size_t kPasswordLimit = 64;

constexpr Colour kDimming{0, 0, 0, 178};
constexpr Colour kDialogFill{14, 14, 18, 255};
constexpr Colour kDialogStroke{178, 146, 71, 255};
constexpr Colour kFieldFill{24, 24, 29, 255};
constexpr Colour kCodeNote{204, 204, 204, 204};

// Logging out while the first game runs would pull the session from under it: the game reads
// the account file the launcher writes.
constexpr std::string_view kFirstGame = "kestro";

// What a face drew down to, and the face it asks for next.
struct FaceResult {
    float bottom = 0;
    std::optional<AccountPanel> next;
};

// ---- Text -------------------------------------------------------------------------------------

bool is_continuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

std::size_t count_characters(std::string_view text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return !is_continuation(static_cast<unsigned char>(c));
    }));
}

// The byte offset at which the character with this index starts (the size when there are fewer).
std::size_t offset_of_character(std::string_view text, std::size_t index) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (is_continuation(static_cast<unsigned char>(text[i]))) continue;
        if (seen++ == index) return i;
    }
    return text.size();
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// The code point starting at i and the byte length of its sequence; a stray byte counts alone.
char32_t decode_at(std::string_view text, std::size_t i, std::size_t& length) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char lead = byte(i);
    length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (i + length > text.size()) length = 1;
    for (std::size_t k = 1; k < length; ++k)
        if (!is_continuation(byte(i + k))) length = 1;
    if (length == 1) return lead;
    char32_t c = lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) c = (c << 6) | (byte(i + k) & 0x3F);
    return c;
}

// ---- Controls ---------------------------------------------------------------------------------

bool key_pressed(ImGuiKey key) {
    return ImGui::IsKeyPressed(ImGui::GetKeyIndex(key), false);
}

bool enter_pressed() {
    return key_pressed(ImGuiKey_Enter) || key_pressed(ImGuiKey_KeyPadEnter);
}

ButtonResponse button(float top, std::string_view label, bool primary, bool enabled = true) {
    return paint_button(ImRect(kLeft, top, kRight, top + kButtonHeight), label, 18, primary,
                        enabled);
}

// Keeps a field to its number of characters: a typed character that doesn't fit is refused
// (one that replaces a selection fits), and a paste is cut after the last one that fits.
int limit_characters(ImGuiInputTextCallbackData* data) {
    const std::size_t limit = *static_cast<const std::size_t*>(data->UserData);
    if (data->EventFlag == ImGuiInputTextFlags_CallbackCharFilter) {
        // Only the active field filters typing, so the toolkit's edit state is this field's.
        const ImGuiInputTextState& state = ImGui::GetCurrentContext()->InputTextState;
        int selected = std::abs(state.GetSelectionEnd() - state.GetSelectionStart());
        return state.CurLenW - selected >= static_cast<int>(limit) ? 1 : 0;
    }
    if (data->EventFlag == ImGuiInputTextFlags_CallbackEdit) {
        std::string_view text(data->Buf, static_cast<std::size_t>(data->BufTextLen));
        std::size_t cut = offset_of_character(text, limit);
        if (cut < text.size())
            data->DeleteChars(static_cast<int>(cut), static_cast<int>(text.size() - cut));
    }
    return 0;
}

// A single-line field 416 x 44 at the running y, with its label as a hint while it is empty;
// true when it lost the keyboard focus in this frame.
bool text_field(float& y, const char* id, const char* hint, std::string& text, std::size_t limit,
                bool masked) {
    ImGui::SetCursorScreenPos(ImVec2(kLeft, y));
    ImGui::SetNextItemWidth(kWidth);
    ImFont* font = font_for_size(kFieldTextSize);
    if (font) ImGui::PushFont(font);
    // The text line is centred in the 44-point field, which leaves more than 10 above and below.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding,
                        ImVec2(12, (kFieldHeight - ImGui::GetFontSize()) / 2));
    for (ImGuiCol slot : {ImGuiCol_FrameBg, ImGuiCol_FrameBgHovered, ImGuiCol_FrameBgActive})
        ImGui::PushStyleColor(slot, to_imgui(kFieldFill));
    ImGuiInputTextFlags flags =
        ImGuiInputTextFlags_CallbackCharFilter | ImGuiInputTextFlags_CallbackEdit;
    if (masked) flags |= ImGuiInputTextFlags_Password;
    ImGui::InputTextWithHint(id, hint, &text, flags, limit_characters, &limit);
    bool lost_focus = ImGui::IsItemDeactivated();
    ImGui::PopStyleColor(3);
    ImGui::PopStyleVar();
    if (font) ImGui::PopFont();
    y += kFieldStep;
    return lost_focus;
}

// Puts the keyboard into the empty name field, but only while nothing is held or being edited:
// taking the focus in the middle of a click would steal it from the button being pressed.
void focus_empty_name(const LauncherApp& app) {
    if (!app.name_input.empty()) return;
    if (ImGui::GetActiveID() != 0 || ImGui::IsAnyMouseDown()) return;
    ImGui::SetKeyboardFocusHere();
}

nlohmann::json credentials(const std::string& name, const std::string& password) {
    return nlohmann::json{{"name", name}, {"password", password}};
}

// The host of an origin such as "https://example.org:8443".
std::string host_of(std::string_view origin) {
    if (std::size_t scheme = origin.find("://"); scheme != std::string_view::npos)
        origin.remove_prefix(scheme + 3);
    origin = origin.substr(0, origin.find('/'));
    if (!origin.starts_with('[')) origin = origin.substr(0, origin.find(':'));
    return std::string(origin);
}

void open_account_page(LauncherApp& app) {
    app.effects.open_target(website_base() + "/account/");
}

// ---- Faces ------------------------------------------------------------------------------------

void submit_login(LauncherApp& app) {
    std::string name = trim_white_space(app.name_input);
    if (name.empty() || app.password_input.empty()) {
        app.account_message = "Type your name and password.";
    } else if (!valid_account_name(name)) {
        app.account_message =
            "Names only have letters (A-Z), numbers and _ (no spaces or other signs).";
    } else {
        app.account_busy = true;
        app.account_message = "Logging in...";
        send_api_request(app, ApiKind::Login, "POST", "/v1/login",
                         credentials(name, app.password_input));
    }
}

void submit_signup(LauncherApp& app) {
    std::string name = trim_white_space(app.name_input);
    if (!valid_account_name(name)) {
        app.account_message =
            "Names have 3-16 letters (A-Z), numbers or _ (no spaces or other signs).";
    } else if (count_characters(app.password_input) < 8) {
        app.account_message = "The password needs at least 8 characters.";
    } else if (app.password_input != app.password_again_input) {
        app.account_message = "The passwords are not the same.";
    } else {
        app.account_busy = true;
        app.account_message = "Creating your account...";
        send_api_request(app, ApiKind::Signup, "POST", "/v1/signup",
                         credentials(name, app.password_input));
    }
}

FaceResult login_face(LauncherApp& app, float y) {
    FaceResult result;
    text_block(kLeft, y, kWidth, "Log in once here and the game starts logged in.", 14,
               palette::secondary_text);
    focus_empty_name(app);
    text_field(y, "##name", "Name (letters, numbers or _)", app.name_input, kNameLimit, false);
    bool password_left =
        text_field(y, "##password", "Password", app.password_input, kPasswordLimit, true);
    text_block(kLeft, y, kWidth, app.account_message, 15, palette::account_alert);

    // Enter in the password field ends its editing, which is how the form is sent by keyboard.
    bool submit =
        button(y, "Log in", true, !app.account_busy).clicked || (password_left && enter_pressed());
    if (submit && !app.account_busy) submit_login(app);

    float top = y;
    if (button(top + kButtonStep, "Create an account", false).clicked)
        result.next = panel::Signup{};
    if (button(top + 2 * kButtonStep, "Forgot your password? (website)", false).clicked)
        open_account_page(app);
    if (button(top + 3 * kButtonStep, "Close", false).clicked) result.next = panel::Closed{};
    result.bottom = top + 4 * kButtonStep;
    return result;
}

FaceResult signup_face(LauncherApp& app, float y) {
    FaceResult result;
    focus_empty_name(app);
    text_field(y, "##name", "Name", app.name_input, kNameLimit, false);
    text_field(y, "##password", "Password", app.password_input, kPasswordLimit, true);
    text_field(y, "##password-again", "Password again", app.password_again_input, kPasswordLimit,
               true);
    text_block(kLeft, y, kWidth,
               "Name: 3-16 letters (A-Z), numbers or _ (no spaces or other signs)\n"
               "Password: 8-64 characters, any signs allowed (not your name, nothing easy like "
               "12345678)",
               14, palette::secondary_text);
    text_block(kLeft, y, kWidth, app.account_message, 15, palette::account_alert);

    float top = y;
    if (button(top, "Create account", true, !app.account_busy).clicked && !app.account_busy)
        submit_signup(app);
    y = top + kButtonStep;
    text_block(kLeft, y, kWidth,
               "No email needed. You get a recovery code: write it down, it's the only way to "
               "reset your password.",
               14, palette::secondary_text);
    if (button(y, "Back", false).clicked) result.next = panel::Login{};
    result.bottom = y + kButtonHeight;
    return result;
}

FaceResult recovery_face(const std::string& code, float y) {
    FaceResult result;
    text_block(kLeft, y, kWidth,
               "Write it down or save it somewhere safe. It's the only way to reset your "
               "password, and it's shown only now.",
               15, kCodeNote);
    ImDrawList* draw_list = ImGui::GetWindowDrawList();
    ImRect box(kLeft, y, kRight, y + 56);
    draw_list->AddRectFilled(box.Min, box.Max, to_imgui(kFieldFill), 10);
    draw_list->AddRect(box.Min, box.Max, to_imgui(palette::accent), 10, 0, 1.0f);
    paint_text(draw_list, box.GetCenter(), Anchor::Center, code, 24, palette::accent);
    if (button(y + 64, "Copy", false).clicked) ImGui::SetClipboardText(code.c_str());
    if (button(y + 118, "I wrote it down", true).clicked) result.next = panel::Closed{};
    result.bottom = y + 164;
    return result;
}

FaceResult account_face(LauncherApp& app, float y) {
    FaceResult result;
    std::string name = app.account_name.empty() ? std::string("...") : app.account_name;
    text_block(kLeft, y, kWidth,
               "Logged in as " + name + ". The game starts logged in with this account.", 17,
               palette::plain_text);
    if (button(y, "Account page on " + host_of(build::WEBSITE_ORIGIN), false).clicked)
        open_account_page(app);
    y += kButtonStep;

    bool blocked = app.selected_game == kFirstGame && app.game_running;
    if (button(y, "Log out", false, !app.account_busy && !blocked).clicked) {
        app.account_busy = true;
        send_api_request(app, ApiKind::Logout, "POST", "/v1/logout", nlohmann::json::object());
    }
    y += kButtonStep;
    if (blocked)
        text_block(kLeft, y, kWidth, "Close the game to log out.", 14, palette::secondary_text);
    if (button(y, "Close", false).clicked) result.next = panel::Closed{};
    result.bottom = y + kButtonHeight;
    return result;
}

const char* title_of(const AccountPanel& panel) {
    struct Titles {
        const char* operator()(const panel::Closed&) const { return ""; }
        const char* operator()(const panel::Login&) const { return "Log in"; }
        const char* operator()(const panel::Signup&) const { return "New account"; }
        const char* operator()(const panel::RecoveryCode&) const { return "Your recovery code"; }
        const char* operator()(const panel::Account&) const { return "Your account"; }
    };
    return std::visit(Titles{}, panel);
}

FaceResult draw_face(LauncherApp& app, float y) {
    if (std::holds_alternative<panel::Login>(app.account_panel)) return login_face(app, y);
    if (std::holds_alternative<panel::Signup>(app.account_panel)) return signup_face(app, y);
    if (auto* recovery = std::get_if<panel::RecoveryCode>(&app.account_panel))
        return recovery_face(std::string(recovery->code), y);
    if (std::holds_alternative<panel::Account>(app.account_panel)) return account_face(app, y);
    return FaceResult{y, std::nullopt};
}

}  // namespace

std::string trim_white_space(std::string_view text) {
    std::size_t begin = 0, end = 0;
    bool seen = false;
    for (std::size_t i = 0, length = 0; i < text.size(); i += length) {
        if (is_white_space(decode_at(text, i, length))) continue;
        if (!seen) begin = i;
        seen = true;
        end = i + length;
    }
    return seen ? std::string(text.substr(begin, end - begin)) : std::string();
}

bool valid_account_name(std::string_view name) {
    std::string trimmed = trim_white_space(name);
    if (trimmed.size() < 3 || trimmed.size() > 16) return false;
    return std::all_of(trimmed.begin(), trimmed.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '_';
    });
}

void draw_account_overlay(LauncherApp& app, TimePoint) {
    bool escape = key_pressed(ImGuiKey_Escape);

    // The whole window is the overlay's: its window lies above the canvas and the settings
    // panel and takes every click on the dimmed area, which does nothing.
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(kCanvasWidth, kCanvasHeight));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::Begin("##account-overlay", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground |
                     ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoMove);
    ImGui::PopStyleVar(3);
    ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
    // Escape would make an edited field fall back to its text from before the edit; the overlay
    // closes on it anyway, so the field lets go first and keeps what was typed.
    if (escape && ImGui::GetCurrentContext()->ActiveIdWindow == ImGui::GetCurrentWindow())
        ImGui::ClearActiveID();

    ImDrawList* draw_list = ImGui::GetWindowDrawList();
    draw_list->AddRectFilled(ImVec2(0, 0), ImVec2(kCanvasWidth, kCanvasHeight), to_imgui(kDimming));

    // The dialog's background goes in channel 0, behind the content, once its height is known.
    float y0 = 320 - std::max(app.account_panel_height, 200.0f) / 2;
    draw_list->ChannelsSplit(2);
    draw_list->ChannelsSetCurrent(1);
    paint_text(draw_list, ImVec2(kLeft, y0 + 20), Anchor::LeftTop, title_of(app.account_panel), 28,
               palette::accent);
    FaceResult face = draw_face(app, y0 + 64);

    draw_list->ChannelsSetCurrent(0);
    float height = std::max(face.bottom - y0, 120.0f) + 12;
    draw_list->AddRectFilled(ImVec2(320, y0), ImVec2(780, y0 + height), to_imgui(kDialogFill), 18);
    draw_list->AddRect(ImVec2(320, y0), ImVec2(780, y0 + height), to_imgui(kDialogStroke), 18, 0,
                       1.0f);
    draw_list->ChannelsMerge();
    ImGui::End();

    if (std::abs(height - app.account_panel_height) > 1) {
        app.account_panel_height = height;
        request_repaint(app.ui);
    }

    if (escape) {
        app.account_panel = panel::Closed{};
        app.account_busy = false;
        app.account_message.clear();
    } else if (face.next) {
        app.account_message.clear();
        if (std::holds_alternative<panel::Closed>(*face.next)) app.account_busy = false;
        app.account_panel = std::move(*face.next);
    }
}

}  // namespace zumbra::ui
