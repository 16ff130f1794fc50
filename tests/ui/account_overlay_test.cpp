// The account overlay in the real main screen: the forms' checks and the requests they send,
// the fields' limits and focus, the keys, the faces' buttons and the dialog's placement, and
// that nothing beneath the overlay takes a click.
#include <gtest/gtest.h>

#include <cfloat>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/locations/locations.h"
#include "main/app/launcher_app.h"
#include "main/startup/command_line.h"
#include "main/ui/account_overlay.h"
#include "main/ui/main_screen.h"
#include "main/ui/primitives.h"
#include "support/recording_service.h"
#include "support/temp_dir.h"
#include "support/test_app.h"
#include "ui/imgui_harness.h"

namespace zumbra::ui {
namespace {

using testing::KeyboardState;
using testing::MouseState;

const ImVec2 kAway(-1000, -1000);

// The requests the overlay's workers deliver, as a local service receives them.
struct RecordingService : testing::RecordingService {
    RecordingService() {
        apply_base_overrides(CommandLine{{"l", "--api=http://127.0.0.1:" + std::to_string(port)}});
    }
};

// The height text_block gives a text in the dialog's column, gap included.
float block(std::string_view text, float size) {
    if (text.empty()) return 0;
    return font_for_size(size)
               ->CalcTextSizeA(size, FLT_MAX, 416, text.data(), text.data() + text.size())
               .y +
           10;
}

ImVec2 at_row(float top, float height = 46) {
    return ImVec2(550, top + height / 2);
}

class AccountOverlay : public testing::HarnessSuite {
  protected:
    testing::ScopedAppData appdata;
    std::unique_ptr<testing::TestApp> test = std::make_unique<testing::TestApp>();
    LauncherApp& app = test->app;

    // Work the app started on its own (the first update check) is not the overlay's.
    void SetUp() override { test->log->spawned.clear(); }

    void draw(MouseState mouse = {kAway, false}, const KeyboardState& keys = {}) {
        harness->frame(
            mouse, [&] { draw_main_screen(app, *test->clock); }, false, keys);
    }
    // Frames enough for the dialog to settle on its measured height and the name field to take
    // the focus it asks for.
    void settle() {
        for (int i = 0; i < 3; ++i) draw();
    }
    // Closed long enough for the toolkit to let go of a field that had the keyboard: a field
    // being edited holds its own copy of the text and writes it back over any other.
    void close() {
        app.account_panel = panel::Closed{};
        draw();
        draw();
    }
    void open(AccountPanel panel) {
        app.account_panel = std::move(panel);
        settle();
    }
    // As a hand clicks: the pointer arrives, the button goes down and stays down for a few
    // frames while the pointer drifts a little, then comes up.
    void click(ImVec2 at) {
        draw({at, false});
        draw({at, true});
        draw({ImVec2(at.x + 1, at.y), true});
        draw({ImVec2(at.x + 2, at.y + 1), true});
        draw({ImVec2(at.x + 2, at.y + 1), false});
        draw();
    }
    void type(const std::string& text) {
        draw({kAway, false}, {{}, false, text});
        draw();
    }
    void press(ImGuiKey key, bool ctrl = false) {
        draw({kAway, false}, {{key}, ctrl, ""});
        draw();
    }

    float y0() const { return 320 - std::max(app.account_panel_height, 200.0f) / 2; }

    // Where the log-in face puts its controls, as it lays them out.
    float login_fields() const {
        return y0() + 64 + block("Log in once here and the game starts logged in.", 14);
    }
    float login_button() const { return login_fields() + 104 + block(app.account_message, 15); }
    // And the sign-up face.
    float signup_button() const {
        return y0() + 64 + 156 +
               block(
                   "Name: 3-16 letters (A-Z), numbers or _ (no spaces or other signs)\n"
                   "Password: 8-64 characters, any signs allowed (not your name, nothing easy "
                   "like 12345678)",
                   14) +
               block(app.account_message, 15);
    }
    float back_button() const {
        return signup_button() + 54 +
               block(
                   "No email needed. You get a recovery code: write it down, it's the only way "
                   "to reset your password.",
                   14);
    }
    float account_page_button() const {
        std::string name = app.account_name.empty() ? "..." : app.account_name;
        return y0() + 64 +
               block("Logged in as " + name + ". The game starts logged in with this account.", 17);
    }
    float recovery_box() const {
        return y0() + 64 +
               block(
                   "Write it down or save it somewhere safe. It's the only way to reset your "
                   "password, and it's shown only now.",
                   15);
    }

    // The vertical extent of the dialog's background in the last frame.
    std::pair<float, float> background_extent() {
        ImU32 fill = to_imgui(Colour{14, 14, 18, 255});
        float top = FLT_MAX, bottom = -FLT_MAX;
        ImDrawData* data = ImGui::GetDrawData();
        for (int l = 0; l < data->CmdListsCount; ++l)
            for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer)
                if (v.col == fill && v.pos.x >= 319 && v.pos.x <= 781) {
                    top = std::min(top, v.pos.y);
                    bottom = std::max(bottom, v.pos.y);
                }
        return {top, bottom};
    }
};

TEST(AccountName, ValidNames) {
    struct Case {
        const char* name;
        bool valid;
    };
    const Case cases[] = {
        {"Zed_01", true},
        {"abc", true},
        {"abcdefghijklmnop", true},            // 16
        {"  Zed_01\t", true},                  // counted after trimming
        {"\xC2\xA0Zed_01\xE3\x80\x80", true},  // non-breaking and ideographic spaces trim too
        {"ab", false},
        {"abcdefghijklmnopq", false},  // 17
        {"Zo\xC3\xAB_01", false},      // an accented letter
        {"Ze d", false},
        {"Zed-01", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(valid_account_name(c.name), c.valid) << c.name;
    EXPECT_EQ(trim_white_space("\xE2\x80\x83 Zed_01 \n"), "Zed_01");
    EXPECT_EQ(trim_white_space(" \t "), "");
}

TEST_F(AccountOverlay, FormChecksAndTheRequestsTheySend) {
    RecordingService service;
    struct Case {
        bool signup;
        std::string name, password, again;
        std::string message;
        std::string sent_name;  // empty when nothing is sent
    };
    const std::string names_only =
        "Names only have letters (A-Z), numbers and _ (no spaces or other signs).";
    const std::string names_have =
        "Names have 3-16 letters (A-Z), numbers or _ (no spaces or other signs).";
    const Case cases[] = {
        {false, "", "secret", "", "Type your name and password.", ""},
        {false, "Zed_01", "", "", "Type your name and password.", ""},
        {false, "   ", "secret", "", "Type your name and password.", ""},
        {false, "ab", "secret", "", names_only, ""},
        {false, "Zo\xC3\xAB", "secret", "", names_only, ""},
        {false, "Ze d", "secret", "", names_only, ""},
        {false, "  Zed_01  ", " pass word ", "", "Logging in...", "Zed_01"},
        {true, "ab", "password1", "password1", names_have, ""},
        {true, "Zed_01", "passwor", "passwor", "The password needs at least 8 characters.", ""},
        // Seven characters in fourteen bytes are still seven.
        {true, "Zed_01", "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9",
         "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9",
         "The password needs at least 8 characters.", ""},
        {true, "Zed_01", "password1", "password2", "The passwords are not the same.", ""},
        {true, " Zed_01 ", "password1", "password1", "Creating your account...", "Zed_01"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + " / " + c.password + (c.signup ? " (sign-up)" : " (log-in)"));
        close();
        app.account_busy = false;
        app.account_message = "an earlier message";
        app.name_input = c.name;
        app.password_input = c.password;
        app.password_again_input = c.again;
        test->log->spawned.clear();
        open(c.signup ? AccountPanel(panel::Signup{}) : AccountPanel(panel::Login{}));
        // The earlier message is part of the layout the button sits in.
        click(at_row(c.signup ? signup_button() : login_button()));

        EXPECT_EQ(app.account_message, c.message);
        EXPECT_EQ(app.account_busy, !c.sent_name.empty());
        EXPECT_EQ(app.name_input, c.name) << "the fields keep their text";
        EXPECT_EQ(app.password_input, c.password);
        if (c.sent_name.empty()) {
            EXPECT_TRUE(test->log->spawned.empty());
            continue;
        }
        ASSERT_EQ(test->log->spawned.size(), 1u);
        test->log->spawned.back()();
        std::lock_guard lock(service.mutex);
        ASSERT_FALSE(service.seen.empty());
        const RecordingService::Seen& seen = service.seen.back();
        EXPECT_EQ(seen.method, "POST");
        EXPECT_EQ(seen.path, c.signup ? "/v1/signup" : "/v1/login");
        EXPECT_EQ(nlohmann::json::parse(seen.body),
                  (nlohmann::json{{"name", c.sent_name}, {"password", c.password}}));
    }
    EXPECT_EQ(service.seen.size(), 2u);
}

TEST_F(AccountOverlay, LogOutSendsItsRequestUnlessTheFirstGameRuns) {
    RecordingService service;
    struct Case {
        std::string game;
        bool running;
        bool busy;
        bool allowed;
    };
    const Case cases[] = {
        {"kestro", false, false, true},
        {"kestro", true, false, false},
        {"varnik", true, false, true},
        {"kestro", false, true, false},
    };
    const float hint = block("Close the game to log out.", 14);
    float plain_height = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.game + (c.running ? " running" : "") + (c.busy ? " busy" : ""));
        app.selected_game = c.game;
        app.game_running = c.running;
        app.account_busy = c.busy;
        app.account_name = "Ana";
        test->log->spawned.clear();
        open(panel::Account{});
        bool blocked = c.game == "kestro" && c.running;
        if (!blocked && plain_height == 0) plain_height = app.account_panel_height;
        // The note about the running game is what makes the dialog taller.
        EXPECT_FLOAT_EQ(app.account_panel_height, plain_height + (blocked ? hint : 0));

        click(at_row(account_page_button() + 54));
        EXPECT_EQ(test->log->spawned.size(), c.allowed ? 1u : 0u);
        EXPECT_EQ(app.account_busy, c.allowed || c.busy);
        EXPECT_TRUE(std::holds_alternative<panel::Account>(app.account_panel));
        if (!c.allowed) continue;
        test->log->spawned.back()();
        std::lock_guard lock(service.mutex);
        ASSERT_FALSE(service.seen.empty());
        EXPECT_EQ(service.seen.back().path, "/v1/logout");
        EXPECT_EQ(nlohmann::json::parse(service.seen.back().body), nlohmann::json::object());
    }
}

TEST_F(AccountOverlay, TypingGoesToTheEmptyNameFieldAndStopsAtTheLimits) {
    open(panel::Login{});
    type("abcdefghijklmnop");
    type("q");
    EXPECT_EQ(app.name_input, "abcdefghijklmnop") << "a 17th character is refused";
    press(ImGuiKey_Home);
    type("Z");
    EXPECT_EQ(app.name_input, "abcdefghijklmnop") << "also in front of the others";

    click(at_row(login_fields() + 52, 44));  // the password field
    std::string e_acute = "\xC3\xA9";
    std::string sixty_four;
    for (int i = 0; i < 64; ++i) sixty_four += e_acute;
    type(sixty_four);
    type(e_acute);
    EXPECT_EQ(app.password_input, sixty_four) << "a 65th character is refused";

    // A paste that doesn't fit is cut at the limit.
    click(at_row(login_fields(), 44));
    press(ImGuiKey_A, true);
    ImGui::SetClipboardText("ABCDEFGHIJKLMNOPQRSTUVWXYZ");
    press(ImGuiKey_V, true);
    EXPECT_EQ(app.name_input, "ABCDEFGHIJKLMNOP");
}

TEST_F(AccountOverlay, EnterSubmitsOnlyTheLogInForm) {
    app.name_input = "Zed_01";
    open(panel::Login{});
    click(at_row(login_fields() + 52, 44));
    type("secret");
    press(ImGuiKey_Enter);
    EXPECT_EQ(app.password_input, "secret");
    EXPECT_EQ(app.account_message, "Logging in...");
    EXPECT_EQ(test->log->spawned.size(), 1u);

    // While the request is under way, neither Enter nor the button sends another.
    settle();
    click(at_row(login_fields() + 52, 44));
    press(ImGuiKey_Enter);
    click(at_row(login_button()));
    EXPECT_EQ(test->log->spawned.size(), 1u);

    app.account_busy = false;
    app.account_message.clear();
    app.password_input = app.password_again_input = "password1";
    open(panel::Signup{});
    click(at_row(y0() + 64 + 104, 44));  // the repeated password
    press(ImGuiKey_Enter);
    EXPECT_EQ(app.account_message, "");
    EXPECT_TRUE(test->log->spawned.size() == 1u) << "Enter doesn't send the sign-up form";

    app.account_busy = true;
    settle();
    click(at_row(signup_button()));
    EXPECT_EQ(test->log->spawned.size(), 1u) << "Create account is disabled while busy";
    EXPECT_TRUE(app.account_busy);
}

TEST_F(AccountOverlay, EscapeClosesEveryFaceAndTheFieldsKeepTheirText) {
    const AccountPanel faces[] = {panel::Login{}, panel::Signup{}, panel::RecoveryCode{"K7Q2-9XWD"},
                                  panel::Account{}};
    for (const AccountPanel& face : faces) {
        SCOPED_TRACE(face.index());
        app.name_input.clear();
        open(face);
        if (face.index() <= 2) type("Zed");  // the empty name field has the focus
        app.account_busy = true;
        app.account_message = "Logging in...";
        press(ImGuiKey_Escape);
        EXPECT_TRUE(std::holds_alternative<panel::Closed>(app.account_panel));
        EXPECT_FALSE(app.account_busy);
        EXPECT_EQ(app.account_message, "");
        if (face.index() <= 2) {
            EXPECT_EQ(app.name_input, "Zed");
        }
    }
}

TEST_F(AccountOverlay, FaceButtonsMoveBetweenFacesAndOpenTheAccountPage) {
    app.account_message = "Type your name and password.";
    open(panel::Login{});
    float log_in = login_button();
    click(at_row(log_in + 108));  // Forgot your password?
    EXPECT_EQ(test->log->opened, std::vector<std::string>{website_base() + "/account/"});
    EXPECT_TRUE(std::holds_alternative<panel::Login>(app.account_panel));

    click(at_row(log_in + 54));  // Create an account
    EXPECT_TRUE(std::holds_alternative<panel::Signup>(app.account_panel));
    EXPECT_EQ(app.account_message, "") << "a change of face empties the message";

    settle();
    app.account_message = "The passwords are not the same.";
    settle();
    click(at_row(back_button()));
    EXPECT_TRUE(std::holds_alternative<panel::Login>(app.account_panel));
    EXPECT_EQ(app.account_message, "");

    settle();
    app.account_busy = true;              // a reply still due
    click(at_row(login_button() + 162));  // Close
    EXPECT_TRUE(std::holds_alternative<panel::Closed>(app.account_panel));
    EXPECT_FALSE(app.account_busy);

    open(panel::Account{});
    click(at_row(account_page_button()));
    EXPECT_EQ(test->log->opened.size(), 2u);
    EXPECT_EQ(test->log->opened.back(), website_base() + "/account/");
    click(at_row(account_page_button() + 108));  // Close
    EXPECT_TRUE(std::holds_alternative<panel::Closed>(app.account_panel));
}

TEST_F(AccountOverlay, RecoveryCodeCopiesAndCloses) {
    ImGui::SetClipboardText("");
    open(panel::RecoveryCode{"K7Q2-9XWD-M4TP"});
    float box = recovery_box();
    click(at_row(box + 64));
    EXPECT_STREQ(ImGui::GetClipboardText(), "K7Q2-9XWD-M4TP");
    EXPECT_TRUE(std::holds_alternative<panel::RecoveryCode>(app.account_panel));

    app.account_busy = true;
    click(at_row(box + 118));
    EXPECT_TRUE(std::holds_alternative<panel::Closed>(app.account_panel));
    EXPECT_FALSE(app.account_busy);
}

TEST_F(AccountOverlay, DialogCentresOnItsMeasuredHeight) {
    app.account_panel = panel::Account{};  // well short of 420
    take_repaint_deadline(app.ui);
    draw();
    // The fill's edges lie half a point inside the outline, where its soft edge starts.
    EXPECT_NEAR(background_extent().first, 110, 0.6) << "the first frame assumes 420";
    float measured = app.account_panel_height;
    EXPECT_NE(measured, 420);
    EXPECT_TRUE(take_repaint_deadline(app.ui)) << "another frame re-centres it";
    draw();
    auto [top, bottom] = background_extent();
    EXPECT_NEAR(top, 320 - measured / 2, 0.6);
    EXPECT_NEAR(bottom - top, measured, 1.1);
    EXPECT_FLOAT_EQ(app.account_panel_height, measured);
    EXPECT_FALSE(take_repaint_deadline(app.ui)) << "a settled dialog asks for no more frames";
}

TEST_F(AccountOverlay, AFaceWithoutContentStillGetsTheSmallestBackground) {
    // Nothing below the title: the background is 120 + 12 tall, and the dialog is centred as
    // one 200 tall.
    for (int i = 0; i < 2; ++i)
        harness->frame({kAway, false}, [&] { draw_account_overlay(app, *test->clock); });
    EXPECT_FLOAT_EQ(app.account_panel_height, 132);
    auto [top, bottom] = background_extent();
    EXPECT_NEAR(top, 220, 0.6);
    EXPECT_NEAR(bottom, 352, 0.6);
}

TEST_F(AccountOverlay, ClicksOnTheDimmedAreaReachNothingBeneath) {
    // The settings window is made after the overlay's, so it starts out in front of it.
    open(panel::Login{});
    app.account_panel = panel::Closed{};
    app.settings_open = true;
    settle();
    std::string stored_before = testing::read_file(data_dir() / "launcher.cfg");
    app.account_panel = panel::Login{};
    settle();

    const ImVec2 beneath[] = {
        ImVec2(1045, 47),  // the gear
        ImVec2(327, 152),  // the second game's tab
        ImVec2(929, 585),  // the main button
        ImVec2(900, 96),   // the settings panel's first switch
        ImVec2(900, 420),  // the settings panel, outside the dialog
        ImVec2(100, 400),  // outside the settings panel
    };
    for (ImVec2 at : beneath) {
        click(at);
        EXPECT_TRUE(app.settings_open) << at.x << "," << at.y;
        EXPECT_EQ(app.selected_game, "kestro");
        EXPECT_TRUE(std::holds_alternative<panel::Login>(app.account_panel))
            << "a click outside the dialog doesn't close it";
    }
    EXPECT_TRUE(test->log->spawned.empty());
    EXPECT_TRUE(test->log->opened.empty());
    EXPECT_EQ(testing::read_file(data_dir() / "launcher.cfg"), stored_before);
}

}  // namespace
}  // namespace zumbra::ui
