// Input from the window system, queued so that every frame sees at most one change of each
// mouse button and key. Remote desktops, automation and accessibility tools and fast touchpads
// deliver a press and its release in one batch; the toolkit only sees a click or a key tap when
// the press and the release land in different frames, so the release waits for the next frame
// (which the window runs at once while anything is queued).
#pragma once

#include <array>
#include <cfloat>
#include <deque>
#include <variant>

#include <imgui.h>

namespace zumbra {

struct PointerMoved {
    float x = -FLT_MAX, y = -FLT_MAX;  // -FLT_MAX: the pointer left the window
};
struct ButtonChanged {
    int button = 0;  // 0 left, 1 right, 2 middle, ...
    bool down = false;
};
struct KeyChanged {
    int key = 0;  // the window system's key code, an index into the toolkit's key array
    bool down = false;
};
struct CharacterTyped {
    unsigned int codepoint = 0;
};
struct WheelTurned {
    float x = 0, y = 0;
};
struct FocusChanged {
    bool focused = false;
};
using InputEvent = std::variant<PointerMoved, ButtonChanged, KeyChanged, CharacterTyped,
                                WheelTurned, FocusChanged>;

// The window system's codes of the left and right key of each modifier.
struct ModifierKeys {
    std::array<int, 2> ctrl{-1, -1}, shift{-1, -1}, alt{-1, -1}, super{-1, -1};
};

struct InputQueue {
    std::deque<InputEvent> pending;
    ModifierKeys modifiers;
    // What the toolkit has been told so far; the back end's own polling is overwritten with it
    // every frame.
    ImVec2 pointer{-FLT_MAX, -FLT_MAX};
    std::array<bool, ImGuiMouseButton_COUNT> buttons{};
};

void queue_input(InputQueue& queue, const InputEvent& event);

// Hands the toolkit this frame's share of the queue: events in arrival order up to the first one
// that would change a button or key a second time, move the pointer after a button changed
// (so a press is seen where it happened), or interleave key changes with typed text. True when
// events are left for the next frame.
bool feed_input(InputQueue& queue, ImGuiIO& io);

}  // namespace zumbra
