// The drawing primitives and fonts every screen relies on: clicks only where enabled, the hand
// cursor only for enabled buttons, text placement, and glyphs for the symbols the screens use.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "main/ui/primitives.h"
#include "main/ui/theme.h"
#include "ui/imgui_harness.h"

namespace zumbra::ui {
namespace {

using testing::ImGuiHarness;
using testing::MouseState;

using Primitives = testing::HarnessSuite;

// 200 wide and 66 high; kInside lies within it and kOutside is well clear of it on the same
// canvas.
const ImRect kButton(100, 100, 300, 166);
const ImVec2 kInside(200, 130);
const ImVec2 kOutside(600, 400);

// Plays one mouse script for each case and gathers the responses over all frames. Clicks are added
// up, so a button that fires twice is caught, while the flags only record whether a state was ever
// seen.
TEST_F(Primitives, ButtonClicksOnlyWhenEnabledAndReleasedInside) {
    struct Case {
        const char* name;
        bool enabled;
        bool primary;
        ImVec2 release_at;
        int clicks;
        bool hand;
    };
    const Case cases[] = {
        {"enabled primary", true, true, kInside, 1, true},
        {"enabled secondary", true, false, kInside, 1, true},
        {"disabled primary", false, true, kInside, 0, false},
        {"disabled secondary", false, false, kInside, 0, false},
        {"released outside", true, true, kOutside, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int clicks = 0;
        bool hovered = false, pressed = false, hand = false;
        // Two frames to settle hover, press, hold, release, then one more frame.
        const MouseState script[] = {{kOutside, false},    {kInside, false}, {kInside, false},
                                     {kInside, true},      {kInside, true},  {c.release_at, false},
                                     {c.release_at, false}};
        for (const MouseState& mouse : script) {
            ImGuiMouseCursor cursor = harness->frame(mouse, [&] {
                ButtonResponse r = paint_button(kButton, "Go", 18, c.primary, c.enabled);
                clicks += r.clicked;
                hovered |= r.hovered;
                pressed |= r.pressed;
            });
            hand |= cursor == ImGuiMouseCursor_Hand;
        }
        EXPECT_EQ(clicks, c.clicks);
        EXPECT_TRUE(hovered);  // disabled buttons still report hovering
        // The press happens inside in every case, so an enabled button reports pressed even when
        // the release lands outside and makes no click.
        EXPECT_EQ(pressed, c.enabled);
        // The released-outside case expects the hand as well, because the mouse was over the
        // enabled button before it left.
        EXPECT_EQ(hand, c.hand);
    }
}

TEST_F(Primitives, OverlappingButtonsShareNoClick) {
    // A later button painted over an earlier one at the same place must not double-fire.
    int first = 0, second = 0;
    const MouseState script[] = {
        {kInside, false}, {kInside, false}, {kInside, true}, {kInside, false}, {kInside, false}};
    for (const MouseState& mouse : script)
        harness->frame(mouse, [&] {
            first += paint_button(kButton, "A", 18, true, true).clicked;
            second += paint_button(kButton, "B", 18, true, true).clicked;
        });
    // Only the sum is fixed: the test doesn't say which of the two buttons gets the click.
    EXPECT_EQ(first + second, 1);
}

TEST(ButtonRadius, FollowsHeightForPrimaryOnly) {
    struct Case {
        bool primary;
        float height;
        float radius;
    };
    // The step lies just above 60: a primary button 60 high gets radius 10 and one 61 high gets
    // 14. The secondary button stays at 10 even at height 66.
    const Case cases[] = {
        {true, 66, 14}, {true, 46, 10}, {true, 60, 10}, {true, 61, 14}, {false, 66, 10},
    };
    for (const Case& c : cases)
        EXPECT_EQ(button_radius(c.primary, c.height), c.radius)
            << "primary " << c.primary << " height " << c.height;
}

// text_block moves y past the text it laid out plus a gap of 10. One line at size 16 takes y from
// 50 to 76, and 76 - 50 - 10 = 16 is exactly one line.
TEST_F(Primitives, TextBlockAdvancesByLaidOutHeightPlusGap) {
    struct Case {
        std::string text;
        float wrap;
        int min_lines;  // 0 = nothing painted, y unchanged
    };
    const Case cases[] = {
        {"", 400, 0},
        {"One line", 400, 1},
        {"A longer text that cannot fit into a narrow column and wraps", 120, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        float y = 50, before = 50;
        int vertices_added = 0;
        harness->frame({}, [&] {
            ImDrawList* list = ImGui::GetWindowDrawList();
            // The window's draw list may already hold vertices, so only the difference belongs to
            // the text.
            int vertices = list->VtxBuffer.Size;
            text_block(40, y, c.wrap, c.text, 16, palette::plain_text);
            vertices_added = list->VtxBuffer.Size - vertices;
        });
        if (c.min_lines == 0) {
            EXPECT_EQ(y, before);
            EXPECT_EQ(vertices_added, 0);
            continue;
        }
        EXPECT_GT(vertices_added, 0);
        float text_height = y - before - 10;
        float lines = text_height / 16;
        // A whole number of lines shows that the height is made of font-size rows, with no extra
        // spacing between them.
        EXPECT_FLOAT_EQ(lines, std::round(lines)) << "height " << text_height;
        EXPECT_GE(lines, c.min_lines);
        if (c.min_lines == 1) {
            EXPECT_EQ(lines, 1);
        }
    }
}

// The returned box must have the given point at the anchor's fraction of its size. For Center that
// means Min.x plus half the width is 550 and Min.y plus half the height is 320.
TEST_F(Primitives, PaintTextPutsTheAnchorOnThePoint) {
    struct Case {
        Anchor anchor;
        ImVec2 expected_offset_in_box;  // anchor point as a fraction of the box
    };
    const Case cases[] = {
        {Anchor::LeftTop, ImVec2(0, 0)},
        {Anchor::LeftCenter, ImVec2(0, 0.5f)},
        {Anchor::Center, ImVec2(0.5f, 0.5f)},
    };
    const ImVec2 point(550, 320);
    for (const Case& c : cases) {
        ImRect box;
        harness->frame({}, [&] {
            box = paint_text(ImGui::GetWindowDrawList(), point, c.anchor, "Patch notes", 17,
                             palette::accent);
        });
        EXPECT_NEAR(box.GetWidth(), text_size("Patch notes", 17).x, 0.01f);
        // Two empty measurements would agree with each other, so a minimum width shows that the
        // text was really laid out.
        EXPECT_GT(box.GetWidth(), 40);
        EXPECT_NEAR(box.GetHeight(), 17, 0.01f);
        EXPECT_NEAR(box.Min.x + box.GetWidth() * c.expected_offset_in_box.x, point.x, 0.01f);
        EXPECT_NEAR(box.Min.y + box.GetHeight() * c.expected_offset_in_box.y, point.y, 0.01f);
    }
}

TEST_F(Primitives, SymbolsResolveToRealGlyphsAtEverySize) {
    const ImWchar symbols[] = {0x2699 /* gear */, 0x2714 /* check */, 0x2192 /* arrow */,
                               0x00B7 /* middle dot */, kPersonGlyph};
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    for (float size : {13.f, 14.f, 15.f, 16.f, 17.f, 18.f, 20.f, 28.f, 30.f, 38.f}) {
        ImFont* font = font_for_size(size);
        ASSERT_NE(font, nullptr);
        // An exact match means each size in the list is baked itself; font_for_size would
        // otherwise hand back a larger neighbour.
        EXPECT_EQ(font->FontSize, size);
        for (ImWchar symbol : symbols) {
            SCOPED_TRACE(::testing::Message() << "size " << size << " U+" << std::hex << symbol);
            // FindGlyph would quietly return the fallback for a missing symbol, so the lookup that
            // returns null is needed to notice it.
            const ImFontGlyph* glyph = font->FindGlyphNoFallback(symbol);
            ASSERT_NE(glyph, nullptr);
            EXPECT_NE(glyph, font->FallbackGlyph);
            EXPECT_TRUE(glyph->Visible);
            EXPECT_GT(glyph->AdvanceX, 0);
        }
        // Unknown characters show the replacement glyph, and the lookup tables end at the
        // symbols (each entry costs 6 bytes per font).
        const ImFontGlyph* replacement = font->FindGlyphNoFallback(kReplacementGlyph);
        ASSERT_NE(replacement, nullptr);
        EXPECT_TRUE(replacement->Visible);
        EXPECT_EQ(font->FallbackGlyph, replacement);
        // U+4E2D is a Chinese character outside the loaded glyphs, so it has to come back as the
        // replacement.
        EXPECT_EQ(font->FindGlyph(0x4E2D), font->FallbackGlyph);
        // ImGui's lookup table reaches up to the highest code point in the font. 0x2800 entries
        // lie just past the check mark at 0x2714 and cost about 61 kB; a glyph stored at U+FFFD
        // would stretch the table to 65,534 entries.
        EXPECT_LE(font->IndexLookup.Size, 0x2800);
        // The person glyph is painted by hand: its atlas area must hold an opaque-ish shape
        // standing on the baseline.
        const ImFontGlyph* person = font->FindGlyphNoFallback(kPersonGlyph);
        ASSERT_NE(person, nullptr);
        // Y1 is the glyph's bottom edge measured from the top of the line, and the baseline lies
        // one ascent below that top.
        EXPECT_FLOAT_EQ(person->Y1, std::round(font->Ascent));
        // Texture coordinates are fractions of the atlas, so multiplying by its size gives back
        // the pixel rectangle. Rounding matters, as a product like 41.9999 would be cut to 41 by a
        // plain cast.
        int x0 = static_cast<int>(std::lround(person->U0 * width));
        int x1 = static_cast<int>(std::lround(person->U1 * width));
        int y0 = static_cast<int>(std::lround(person->V0 * height));
        int y1 = static_cast<int>(std::lround(person->V1 * height));
        int opaque = 0, clear = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                // Four bytes per pixel with alpha last, hence the offset of 3.
                unsigned alpha = pixels[(static_cast<std::size_t>(y) * width + x) * 4 + 3];
                opaque += alpha == 255;
                clear += alpha == 0;
            }
        // Both counts are needed: an area left blank has no opaque pixels, and one filled
        // completely has no clear ones.
        EXPECT_GT(opaque, 0) << "size " << size;
        EXPECT_GT(clear, 0) << "size " << size;
    }
}

TEST_F(Primitives, FontForSizePicksExactElseNearestLarger) {
    struct Case {
        float asked;
        float baked;
    };
    // 19 isn't baked and goes up to 20, and 31 skips past 30 to 38. Nothing is larger than 38, so
    // 50 falls back to it.
    const Case cases[] = {{13, 13}, {17, 17}, {19, 20}, {12, 13}, {31, 38}, {50, 38}};
    for (const Case& c : cases) {
        ImFont* font = font_for_size(c.asked);
        ASSERT_NE(font, nullptr);
        EXPECT_EQ(font->FontSize, c.baked) << "asked " << c.asked;
    }
}

// On a scaled screen the fonts are rasterised at the screen's pixels and everything is laid out in
// points: the same words take the same room, and at a fractional scale every glyph still starts on
// a whole pixel. Scales no screen has are refused.
TEST_F(Primitives, OnAScaledScreenTextIsRasterisedAtItsPixelsAndLaidOutInPoints) {
    ImGuiIO& io = ImGui::GetIO();
    // Measured while the harness is still at scale 1, as the reference for the scaled sizes below.
    const ImVec2 plain = text_size("Patch notes", 17);
    // Rebuilds the atlas at the scale and sets the io fields that bring it back to points. At 1.5
    // the size 17 font is baked at 25.5 pixels, and a global scale of 1 / 1.5 lays it out as 17
    // again. The new atlas must be completed here, before the next frame uses it.
    auto rasterise = [&](float scale) {
        ASSERT_TRUE(install_fonts(*io.Fonts, scale)) << scale;
        unsigned char* pixels = nullptr;
        int width = 0, height = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
        io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(1));
        io.FontGlobalScale = 1.0f / scale;
        io.DisplayFramebufferScale = ImVec2(scale, scale);
    };

    for (float scale : {2.0f, 1.5f, 1.25f}) {
        SCOPED_TRACE(::testing::Message() << "scale " << scale);
        rasterise(scale);
        ASSERT_NE(font_for_size(17), nullptr);
        EXPECT_EQ(font_for_size(17)->FontSize, 17 * scale);
        // The choice is made in points before scaling: 19 goes to 20, which is baked at 25 pixels
        // for scale 1.25.
        EXPECT_EQ(font_for_size(19)->FontSize, 20 * scale) << "the nearest larger, as at 100 %";
        ImVec2 scaled = text_size("Patch notes", 17);
        EXPECT_NEAR(scaled.x, plain.x, 0.05f * plain.x);
        EXPECT_NEAR(scaled.y, plain.y, 0.01f);

        std::vector<ImVec2> corners;
        harness->frame({}, [&] {
            ImDrawList* draw_list = ImGui::GetWindowDrawList();
            int first = draw_list->VtxBuffer.Size;
            // The position is fractional on purpose, so the text only lands on whole pixels if the
            // painter snaps it. At scale 1.5, x 101.3 is pixel 151.95, and pixel 152 would be
            // 101.333 in points.
            paint_text(draw_list, ImVec2(101.3f, 50.7f), Anchor::Center, "Patch notes", 17,
                       palette::accent);
            float y = 200.2f;
            text_block(33.4f, y, 300, "Wrapped words on a scaled screen, on whole pixels", 15,
                       palette::plain_text);
            for (int i = first; i < draw_list->VtxBuffer.Size; ++i)
                corners.push_back(draw_list->VtxBuffer[i].pos);
        });
        // A visible glyph has four corners and "Patch notes" has ten letters, which makes 40. More
        // than that means the wrapped text was painted too.
        ASSERT_GT(corners.size(), 40u);
        for (ImVec2 corner : corners) {
            // Corners are in points, so they are multiplied by the scale to compare them with the
            // pixel grid.
            EXPECT_NEAR(corner.x * scale, std::round(corner.x * scale), 0.01f);
            EXPECT_NEAR(corner.y * scale, std::round(corner.y * scale), 0.01f);
        }
    }

    // NaN is in the list because every ordered comparison with it is false, so a test for too
    // small or too large alone would let it through.
    for (float refused : {0.0f, -1.0f, 0.25f, 8.0f, NAN})
        EXPECT_FALSE(install_fonts(*io.Fonts, refused)) << refused;
    // The harness is shared by the suite, so the atlas and the io scales must go back to 1 or
    // later tests would measure text at the last scale.
    rasterise(1.0f);
    EXPECT_EQ(font_for_size(17)->FontSize, 17);
}

TEST(ToolkitText, MapsThePersonTheReplacementCharacterAndC1Controls) {
    struct Case {
        std::string in;
        std::string out;
    };
    // The person emoji becomes U+0080 and U+FFFD becomes U+0081, the code points the fonts keep
    // those glyphs at. Controls U+0080 to U+009F in the input become U+0081, and U+00A0, just past
    // that range, stays. The split literals end a hex escape before a "b", which would otherwise
    // be read as another hex digit.
    const Case cases[] = {
        {"Log in", "Log in"},
        {"\xF0\x9F\x91\xA4 Ana", "\xC2\x80 Ana"},
        {"\xF0\x9F\x91\xA4\xF0\x9F\x91\xA4", "\xC2\x80\xC2\x80"},
        {"\xE2\x9A\x99 \xC2\xB7 \xE2\x86\x92", "\xE2\x9A\x99 \xC2\xB7 \xE2\x86\x92"},
        {"a\xEF\xBF\xBD"
         "b",
         "a\xC2\x81"
         "b"},
        // C1 controls would otherwise show as the person: they read as the replacement glyph.
        {"\xC2\x80\xC2\x81\xC2\x9F\xC2\xA0", "\xC2\x81\xC2\x81\xC2\x81\xC2\xA0"},
        {"\xF0\x9F\x91", "\xF0\x9F\x91"},  // a cut emoji is left to the toolkit
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(toolkit_text(c.in), c.out) << c.in;
}

TEST(Colours, PremultipliedBecomeStraightForTheToolkit) {
    struct Case {
        Colour in;
        ImU32 out;
    };
    // Each channel becomes channel * 255 / alpha, rounded to nearest: with alpha 219, 13 gives
    // 15.1 and so 15, and 18 gives 20.96 and so 21. 200 at alpha 100 would be 510 and is held at
    // 255. Alpha 0 must give all zeros, as there is nothing to divide by.
    const Case cases[] = {
        {{255, 209, 102, 255}, IM_COL32(255, 209, 102, 255)},
        {{153, 153, 153, 153}, IM_COL32(255, 255, 255, 153)},
        {{13, 13, 18, 219}, IM_COL32(15, 15, 21, 219)},
        {{0, 0, 0, 140}, IM_COL32(0, 0, 0, 140)},
        {{178, 178, 178, 178}, IM_COL32(255, 255, 255, 178)},
        {{0, 0, 0, 0}, IM_COL32(0, 0, 0, 0)},
        {{200, 0, 0, 100}, IM_COL32(255, 0, 0, 100)},  // out of range input clamps
    };
    for (const Case& c : cases)
        EXPECT_EQ(to_imgui(c.in), c.out)
            << int(c.in.r) << "," << int(c.in.g) << "," << int(c.in.b) << "," << int(c.in.a);
}

}  // namespace
}  // namespace zumbra::ui
