// What a rendered frame consists of, kept so that a frame painting the same picture as the one
// on screen need not be rendered and swapped again. Frames still run at their usual pacing; only
// the GPU work and the swap are saved.
#pragma once

#include <cstdint>
#include <vector>

#include <imgui.h>

namespace zumbra {

// One draw command as the renderer sees it.
struct DrawCommandRecord {
    ImVec4 clip_rect;
    ImTextureID texture = nullptr;
    unsigned vertex_offset = 0;
    unsigned index_offset = 0;
    unsigned element_count = 0;
    ImDrawCallback callback = nullptr;
    void* callback_data = nullptr;
};

// Where one draw list's part starts in the flattened buffers.
struct DrawListRecord {
    std::size_t vertices = 0;
    std::size_t indices = 0;
    std::size_t commands = 0;
};

// A frame's draw data, flattened, with the textures it may sample. `textures` is a generation
// number the window bumps on every texture upload or change; an empty record stands for "nothing
// known on screen" and never matches.
struct FrameRecord {
    bool recorded = false;
    ImVec2 display_pos;
    ImVec2 display_size;
    ImVec2 framebuffer_scale;
    std::uint64_t textures = 0;
    std::vector<DrawListRecord> lists;
    std::vector<ImDrawVert> vertices;
    std::vector<ImDrawIdx> indices;
    std::vector<DrawCommandRecord> commands;
};

// Fills `out` with the draw data, reusing its storage.
void record_frame(const ImDrawData& data, std::uint64_t textures, FrameRecord& out);
// True when both records paint the same picture: the same lists, vertices, indices, commands,
// clip rects, texture ids, display geometry and texture generation.
bool same_picture(const FrameRecord& shown, const FrameRecord& next);

}  // namespace zumbra
