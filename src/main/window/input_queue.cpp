/*
 * Turns queued window events into the toolkit's input state, one frame's share per call. Events
 * are taken from the front until one conflicts with what this call has already applied; that one
 * stays queued and opens the next call. Keys, text and wheel go straight into the toolkit's state,
 * while pointer and buttons are held in the queue and written out at the end.
 */
#include "main/window/input_queue.h"

#include <bitset>

namespace zumbra {
namespace {

constexpr std::size_t kKeyCount = sizeof(ImGuiIO::KeysDown) / sizeof(bool);

bool valid_key(int key) {
    return key >= 0 && static_cast<std::size_t>(key) < kKeyCount;
}

// An unset modifier code is -1, which valid_key turns away before it can index the array.
bool either_down(const ImGuiIO& io, const std::array<int, 2>& keys) {
    for (int key : keys)
        if (valid_key(key) && io.KeysDown[key]) return true;
    return false;
}

void update_modifiers(const ModifierKeys& modifiers, ImGuiIO& io) {
    io.KeyCtrl = either_down(io, modifiers.ctrl);
    io.KeyShift = either_down(io, modifiers.shift);
    io.KeyAlt = either_down(io, modifiers.alt);
    io.KeySuper = either_down(io, modifiers.super);
}

}  // namespace

void queue_input(InputQueue& queue, const InputEvent& event) {
    queue.pending.push_back(event);
}

// With a left press and release queued together, the first call applies the press, stops at the
// release because button 0 has already changed, and returns true; the second call applies the
// release and returns false.
bool feed_input(InputQueue& queue, ImGuiIO& io) {
    std::bitset<ImGuiMouseButton_COUNT> buttons_changed;
    std::bitset<kKeyCount> keys_changed;
    bool any_button_changed = false, any_key_changed = false, text_typed = false;

    while (!queue.pending.empty()) {
        const InputEvent& event = queue.pending.front();
        if (const auto* moved = std::get_if<PointerMoved>(&event)) {
            if (any_button_changed) break;
            queue.pointer = ImVec2(moved->x, moved->y);
        } else if (const auto* button = std::get_if<ButtonChanged>(&event)) {
            if (button->button >= 0 && button->button < ImGuiMouseButton_COUNT) {
                auto index = static_cast<std::size_t>(button->button);
                if (buttons_changed[index]) break;
                // An event that repeats the known state is used up without counting as a change,
                // so it holds nothing back.
                if (queue.buttons[index] != button->down) {
                    queue.buttons[index] = button->down;
                    buttons_changed[index] = true;
                    any_button_changed = true;
                }
            }
        } else if (const auto* key = std::get_if<KeyChanged>(&event)) {
            if (valid_key(key->key)) {
                auto index = static_cast<std::size_t>(key->key);
                if (keys_changed[index] || text_typed) break;
                if (io.KeysDown[index] != key->down) {
                    io.KeysDown[index] = key->down;
                    keys_changed[index] = true;
                    any_key_changed = true;
                }
            }
        } else if (const auto* typed = std::get_if<CharacterTyped>(&event)) {
            // Keys and text wait for each other: given the press, character and release of one
            // key, three frames see them one at a time.
            if (any_key_changed) break;
            io.AddInputCharacter(typed->codepoint);
            text_typed = true;
        } else if (const auto* wheel = std::get_if<WheelTurned>(&event)) {
            io.MouseWheelH += wheel->x;
            io.MouseWheel += wheel->y;
        } else if (const auto* focus = std::get_if<FocusChanged>(&event)) {
            // Losing the focus lets go of everything held: the release may never arrive.
            if (!focus->focused) {
                queue.buttons.fill(false);
                for (bool& down : io.KeysDown) down = false;
            }
            io.AddFocusEvent(focus->focused);
        }
        queue.pending.pop_front();
    }

    // Modifiers are derived from KeysDown as the loop left it, so this must come after it.
    update_modifiers(queue.modifiers, io);
    io.MousePos = queue.pointer;
    for (std::size_t i = 0; i < queue.buttons.size(); ++i) io.MouseDown[i] = queue.buttons[i];
    return !queue.pending.empty();
}

}  // namespace zumbra
