/*
 * Flattens the toolkit's draw data into plain values and compares two such records, so the window
 * loop can tell whether a new frame would look like the one on screen. record_frame copies
 * everything out, since the toolkit rebuilds its draw lists for the next frame. same_picture
 * checks the cheap facts first and the bulk data last, stopping at the first difference.
 */
#include "main/window/frame_record.h"

#include <cstring>

namespace zumbra {
namespace {

bool same_vec2(ImVec2 a, ImVec2 b) {
    return a.x == b.x && a.y == b.y;
}

// Callbacks are compared by function and data pointer, not by what the data points to.
bool same_command(const DrawCommandRecord& a, const DrawCommandRecord& b) {
    return a.clip_rect.x == b.clip_rect.x && a.clip_rect.y == b.clip_rect.y &&
           a.clip_rect.z == b.clip_rect.z && a.clip_rect.w == b.clip_rect.w &&
           a.texture == b.texture && a.vertex_offset == b.vertex_offset &&
           a.index_offset == b.index_offset && a.element_count == b.element_count &&
           a.callback == b.callback && a.callback_data == b.callback_data;
}

// Any position, texture coordinate or colour that differs may show on screen.
bool same_vertex(const ImDrawVert& a, const ImDrawVert& b) {
    return a.pos.x == b.pos.x && a.pos.y == b.pos.y && a.uv.x == b.uv.x && a.uv.y == b.uv.y &&
           a.col == b.col;
}

}  // namespace

void record_frame(const ImDrawData& data, std::uint64_t textures, FrameRecord& out) {
    out.recorded = true;
    out.display_pos = data.DisplayPos;
    out.display_size = data.DisplaySize;
    out.framebuffer_scale = data.FramebufferScale;
    out.textures = textures;
    // clear keeps the capacity, so once the vectors have grown, a frame of similar size is
    // recorded without allocating.
    out.lists.clear();
    out.vertices.clear();
    out.indices.clear();
    out.commands.clear();
    for (int n = 0; n < data.CmdListsCount; ++n) {
        const ImDrawList& list = *data.CmdLists[n];
        // Sizes, not offsets: indices and command offsets stay relative to their own list, so the
        // split between lists is part of the picture.
        out.lists.push_back(DrawListRecord{static_cast<std::size_t>(list.VtxBuffer.Size),
                                           static_cast<std::size_t>(list.IdxBuffer.Size),
                                           static_cast<std::size_t>(list.CmdBuffer.Size)});
        out.vertices.insert(out.vertices.end(), list.VtxBuffer.begin(), list.VtxBuffer.end());
        out.indices.insert(out.indices.end(), list.IdxBuffer.begin(), list.IdxBuffer.end());
        for (const ImDrawCmd& cmd : list.CmdBuffer)
            out.commands.push_back(DrawCommandRecord{cmd.ClipRect, cmd.TextureId, cmd.VtxOffset,
                                                     cmd.IdxOffset, cmd.ElemCount, cmd.UserCallback,
                                                     cmd.UserCallbackData});
    }
}

bool same_picture(const FrameRecord& shown, const FrameRecord& next) {
    if (!shown.recorded || !next.recorded) return false;
    if (!same_vec2(shown.display_pos, next.display_pos) ||
        !same_vec2(shown.display_size, next.display_size) ||
        !same_vec2(shown.framebuffer_scale, next.framebuffer_scale) ||
        shown.textures != next.textures)
        return false;
    if (shown.lists.size() != next.lists.size() || shown.vertices.size() != next.vertices.size() ||
        shown.indices.size() != next.indices.size() ||
        shown.commands.size() != next.commands.size())
        return false;
    // Equal totals can hide a different split: lists of 4 and 8 vertices and lists of 8 and 4 both
    // total 12, yet the same index would then name another vertex.
    for (std::size_t i = 0; i < shown.lists.size(); ++i) {
        const DrawListRecord &a = shown.lists[i], &b = next.lists[i];
        if (a.vertices != b.vertices || a.indices != b.indices || a.commands != b.commands)
            return false;
    }
    for (std::size_t i = 0; i < shown.vertices.size(); ++i)
        if (!same_vertex(shown.vertices[i], next.vertices[i])) return false;
    // Indices are plain integers without padding, so their bytes can be compared at once; an empty
    // vector is kept from memcmp, as its data() may be null.
    if (!shown.indices.empty() && std::memcmp(shown.indices.data(), next.indices.data(),
                                              shown.indices.size() * sizeof(ImDrawIdx)) != 0)
        return false;
    for (std::size_t i = 0; i < shown.commands.size(); ++i)
        if (!same_command(shown.commands[i], next.commands[i])) return false;
    return true;
}

}  // namespace zumbra
