// The window on GLFW with an OpenGL 3 context, drawn by Dear ImGui through its GLFW and OpenGL 3
// back ends.
// Implemented: launcher_window_options and run_window: one window of fixed size (OpenGL 3.3 core,
// else 3.0) with its icon and X11 class; input queued for the frames (input_queue.h) instead of
// the back end's own callbacks; sleeping until input, a repaint request or a due frame; the
// window commands (show, hide, restore, focus, a screenshot read back from the frame); textures
// from RGBA pictures; the font atlas as an 8-bit texture; a frame that paints what is already on
// screen is neither rendered nor swapped (frame_record.h).
// Scaled screens: the canvas is always the window's size in points. The window system makes the
// window that many points at the screen's content scale (Xft.dpi on X11, the monitor's DPI on
// Windows, the output scale on Wayland) and again when it moves to a screen of another scale; the
// toolkit draws and reads the pointer in points, the renderer fills the pixels, and text is
// rasterised anew at the pixels per point of the framebuffer.
// Missing: no input method (IME) support; pictures keep the pixels they were prepared with;
// textures are never freed; the loop never returns, the process ends through its explicit exit.
#include "main/window/window.h"

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>

#include "assets/assets.h"
#include "build_config.h"
#include "main/app/launcher_app.h"
#include "main/frame/frame.h"
#include "main/ui/main_screen.h"
#include "main/ui/primitives.h"
#include "main/ui/theme.h"
#include "main/window/frame_record.h"
#include "main/window/input_queue.h"

namespace zumbra {
namespace {

constexpr const char* kAppName = "Zumbra Launcher";

// The window's input, queued for the frames (see input_queue.h). The callbacks also tell the
// loop that input arrived, which always needs a frame, unlike its own wake-ups, which need one
// only when due.
// `damaged` says the picture on screen may be gone (exposed, shown again), so the next frame
// renders even when it paints the same; `textures` counts texture uploads, which a frame's draw
// data can't show.
// `canvas` is the window's size in points; `points_per_unit` turns the window system's pointer
// coordinates into canvas points; `text_scale` is the pixels per point the font atlas was
// rasterised at, `font_texture` its texture.
struct WindowState {
    InputQueue input;
    bool input_seen = false;
    bool damaged = true;
    std::uint64_t textures = 0;
    ImVec2 canvas{0, 0};
    ImVec2 points_per_unit{1, 1};
    float text_scale = 0;
    GLuint font_texture = 0;
};

WindowState& state_of(GLFWwindow* window) {
    return *static_cast<WindowState*>(glfwGetWindowUserPointer(window));
}

void note_input(GLFWwindow* window) {
    state_of(window).input_seen = true;
}

void queue_event(GLFWwindow* window, const InputEvent& event) {
    WindowState& state = state_of(window);
    queue_input(state.input, event);
    state.input_seen = true;
}

// The window system's pointer units per canvas point follow the window's size.
void measure_pointer_units(GLFWwindow* window, WindowState& state) {
    int width = 0, height = 0;
    glfwGetWindowSize(window, &width, &height);
    if (width > 0 && height > 0)
        state.points_per_unit = ImVec2(state.canvas.x / static_cast<float>(width),
                                       state.canvas.y / static_cast<float>(height));
}

PointerMoved pointer_at(const WindowState& state, double x, double y) {
    return PointerMoved{static_cast<float>(x) * state.points_per_unit.x,
                        static_cast<float>(y) * state.points_per_unit.y};
}

void install_input_callbacks(GLFWwindow* window) {
    glfwSetCursorPosCallback(window, [](GLFWwindow* w, double x, double y) {
        queue_event(w, pointer_at(state_of(w), x, y));
    });
    glfwSetCursorEnterCallback(window, [](GLFWwindow* w, int entered) {
        if (entered) {
            double x = 0, y = 0;
            glfwGetCursorPos(w, &x, &y);
            queue_event(w, pointer_at(state_of(w), x, y));
        } else {
            queue_event(w, PointerMoved{});
        }
    });
    glfwSetMouseButtonCallback(window, [](GLFWwindow* w, int button, int action, int) {
        if (action == GLFW_PRESS || action == GLFW_RELEASE)
            queue_event(w, ButtonChanged{button, action == GLFW_PRESS});
    });
    glfwSetScrollCallback(window, [](GLFWwindow* w, double x, double y) {
        queue_event(w, WheelTurned{static_cast<float>(x), static_cast<float>(y)});
    });
    glfwSetKeyCallback(window, [](GLFWwindow* w, int key, int, int action, int) {
        if (action == GLFW_PRESS || action == GLFW_RELEASE)
            queue_event(w, KeyChanged{key, action == GLFW_PRESS});
    });
    glfwSetCharCallback(window,
                        [](GLFWwindow* w, unsigned int c) { queue_event(w, CharacterTyped{c}); });
    glfwSetWindowFocusCallback(
        window, [](GLFWwindow* w, int focused) { queue_event(w, FocusChanged{focused != 0}); });
    glfwSetWindowRefreshCallback(window, [](GLFWwindow* w) {
        state_of(w).damaged = true;
        note_input(w);
    });
    glfwSetWindowIconifyCallback(window, [](GLFWwindow* w, int) {
        state_of(w).damaged = true;
        note_input(w);
    });
    glfwSetWindowSizeCallback(
        window, [](GLFWwindow* w, int, int) { measure_pointer_units(w, state_of(w)); });
    glfwSetFramebufferSizeCallback(window, [](GLFWwindow* w, int, int) {
        state_of(w).damaged = true;
        note_input(w);
    });
    // Moved to a screen of another scale: the window system resizes the window, and the next
    // frame rasterises the text anew.
    glfwSetWindowContentScaleCallback(window, [](GLFWwindow* w, float, float) {
        state_of(w).damaged = true;
        note_input(w);
    });
    glfwSetWindowCloseCallback(window, [](GLFWwindow* w) { note_input(w); });
}

ModifierKeys glfw_modifier_keys() {
    ModifierKeys keys;
    keys.ctrl = {GLFW_KEY_LEFT_CONTROL, GLFW_KEY_RIGHT_CONTROL};
    keys.shift = {GLFW_KEY_LEFT_SHIFT, GLFW_KEY_RIGHT_SHIFT};
    keys.alt = {GLFW_KEY_LEFT_ALT, GLFW_KEY_RIGHT_ALT};
    keys.super = {GLFW_KEY_LEFT_SUPER, GLFW_KEY_RIGHT_SUPER};
    return keys;
}

std::string glfw_error() {
    const char* description = nullptr;
    glfwGetError(&description);
    return description ? description : "the window system could not be initialised";
}

GLFWwindow* create_window(const WindowOptions& options) {
    glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
    // The size below is in points: the window system multiplies it by the screen's scale.
    glfwWindowHint(GLFW_SCALE_TO_MONITOR, GLFW_TRUE);
    glfwWindowHint(GLFW_VISIBLE, options.visible ? GLFW_TRUE : GLFW_FALSE);
    glfwWindowHintString(GLFW_X11_CLASS_NAME, kAppName);
    glfwWindowHintString(GLFW_X11_INSTANCE_NAME, kAppName);

    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    GLFWwindow* window =
        glfwCreateWindow(options.width, options.height, options.title.c_str(), nullptr, nullptr);
    if (window) return window;

    // Older drivers offer only 3.0 without profiles.
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_ANY_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_FALSE);
    return glfwCreateWindow(options.width, options.height, options.title.c_str(), nullptr, nullptr);
}

void set_icon(GLFWwindow* window, const std::optional<Image>& icon) {
    if (!icon || icon->width == 0 || icon->height == 0) return;
    GLFWimage image;
    image.width = static_cast<int>(icon->width);
    image.height = static_cast<int>(icon->height);
    image.pixels = const_cast<unsigned char*>(icon->rgba.data());
    glfwSetWindowIcon(window, 1, &image);
}

Texture upload_rgba(const Image& picture) {
    if (picture.width == 0 || picture.height == 0) return {};
    GLuint id = 0;
    glGenTextures(1, &id);
    glBindTexture(GL_TEXTURE_2D, id);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, static_cast<GLsizei>(picture.width),
                 static_cast<GLsizei>(picture.height), 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 picture.rgba.data());
    return Texture{id, picture.width, picture.height};
}

// The back end uploads the font atlas as RGBA, four bytes for what is one byte of coverage. It
// gets a one-pixel stand-in while it builds its shaders, and the real atlas goes up as 8 bits
// (upload_font_atlas).
void create_renderer_objects() {
    ImGuiIO& io = ImGui::GetIO();
    ImFontAtlas* atlas = io.Fonts;
    ImFontAtlas stand_in;
    stand_in.TexPixelsRGBA32 = static_cast<unsigned int*>(IM_ALLOC(sizeof(unsigned int)));
    *stand_in.TexPixelsRGBA32 = IM_COL32_WHITE;
    stand_in.TexWidth = stand_in.TexHeight = 1;
    io.Fonts = &stand_in;
    ImGui_ImplOpenGL3_CreateDeviceObjects();
    ImGui_ImplOpenGL3_DestroyFontsTexture();
    io.Fonts = atlas;
}

// The atlas as 8 bits, swizzled to white with that coverage as alpha, which samples exactly as
// the RGBA texel did. Contexts without swizzling get the RGBA texture. The toolkit's CPU copies go
// once uploaded.
GLuint upload_font_atlas(GLFWwindow* window, ImFontAtlas& atlas) {
    int major = glfwGetWindowAttrib(window, GLFW_CONTEXT_VERSION_MAJOR);
    int minor = glfwGetWindowAttrib(window, GLFW_CONTEXT_VERSION_MINOR);
    bool swizzle = major > 3 || (major == 3 && minor >= 3) ||
                   glfwExtensionSupported("GL_ARB_texture_swizzle") ||
                   glfwExtensionSupported("GL_EXT_texture_swizzle");
    GLuint id = 0;
    glGenTextures(1, &id);
    glBindTexture(GL_TEXTURE_2D, id);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    if (swizzle) {
        atlas.GetTexDataAsAlpha8(&pixels, &width, &height);
        // One red channel where OpenGL 3 has it; older contexts keep alpha textures.
        bool red = major >= 3;
        GLint source = red ? GL_RED : GL_ALPHA;
        glTexImage2D(GL_TEXTURE_2D, 0, red ? GL_R8 : GL_ALPHA8, width, height, 0,
                     static_cast<GLenum>(source), GL_UNSIGNED_BYTE, pixels);
        const GLint mask[] = {GL_ONE, GL_ONE, GL_ONE, source};
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_R, mask[0]);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_G, mask[1]);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_B, mask[2]);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_A, mask[3]);
    } else {
        atlas.GetTexDataAsRGBA32(&pixels, &width, &height);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     pixels);
    }
    atlas.SetTexID(reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(id)));
    atlas.ClearTexData();
    return id;
}

// The framebuffer's pixels per point, the same on both axes unless the window system could not
// give the window its full size; nothing while the window has no pixels (iconified).
std::optional<ImVec2> pixels_per_point(GLFWwindow* window, ImVec2 canvas) {
    int width = 0, height = 0;
    glfwGetFramebufferSize(window, &width, &height);
    if (width <= 0 || height <= 0) return std::nullopt;
    return ImVec2(static_cast<float>(width) / canvas.x, static_cast<float>(height) / canvas.y);
}

// Text is rasterised at the screen's scale, in steps fine enough that no glyph is resampled by
// a visible amount.
float text_scale_for(ImVec2 pixels_per_point) {
    float scale = std::round(std::min(pixels_per_point.x, pixels_per_point.y) * 100.0f) / 100.0f;
    return std::clamp(scale, ui::kMinTextScale, ui::kMaxTextScale);
}

// Builds the fonts for the scale and replaces the atlas texture; false when they could not be
// built.
bool rasterise_fonts(GLFWwindow* window, WindowState& state, float scale) {
    ImGuiIO& io = ImGui::GetIO();
    if (!ui::install_fonts(*io.Fonts, scale)) return false;
    if (state.font_texture != 0) glDeleteTextures(1, &state.font_texture);
    state.font_texture = upload_font_atlas(window, *io.Fonts);
    state.text_scale = scale;
    // The toolkit's own widgets take their text size from the fonts, which are in pixels.
    io.FontGlobalScale = 1.0f / scale;
    ++state.textures;
    return true;
}

// The canvas in points for this frame, after the back end's frame start (which gives the
// toolkit the window system's units): the framebuffer scale, and the text rasterised anew when
// the scale changed.
void fit_view(GLFWwindow* window, WindowState& state, ImGuiIO& io) {
    io.DisplaySize = state.canvas;
    std::optional<ImVec2> pixels = pixels_per_point(window, state.canvas);
    if (!pixels) return;
    io.DisplayFramebufferScale = *pixels;
    float scale = text_scale_for(*pixels);
    if (scale != state.text_scale) rasterise_fonts(window, state, scale);
}

// The picture just rendered into the back buffer, top row first, fully opaque as on screen.
Image read_back_buffer(GLFWwindow* window) {
    int width = 0, height = 0;
    glfwGetFramebufferSize(window, &width, &height);
    Image image;
    if (width <= 0 || height <= 0) return image;
    image.width = static_cast<std::uint32_t>(width);
    image.height = static_cast<std::uint32_t>(height);
    std::vector<std::uint8_t> bottom_up(static_cast<std::size_t>(width) * height * 4);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, bottom_up.data());
    std::size_t row = static_cast<std::size_t>(width) * 4;
    image.rgba.resize(bottom_up.size());
    for (int y = 0; y < height; ++y)
        std::memcpy(image.rgba.data() + static_cast<std::size_t>(y) * row,
                    bottom_up.data() + static_cast<std::size_t>(height - 1 - y) * row, row);
    for (std::size_t i = 3; i < image.rgba.size(); i += 4) image.rgba[i] = 255;
    return image;
}

// Sleeps until there is input or the next requested frame is due; a missing deadline means
// sleep until something wakes the loop (a worker's repaint request or the timer thread).
// Queued input needs no wait.
void wait_for_frame(GLFWwindow* window, const UiContext& ui) {
    WindowState& state = state_of(window);
    state.input_seen = false;
    // Input left over from the last frame is due now.
    if (!state.input.pending.empty()) {
        glfwPollEvents();
        return;
    }
    for (;;) {
        std::optional<TimePoint> deadline = peek_repaint_deadline(ui);
        TimePoint now = Clock::now();
        if (deadline && *deadline <= now) {
            take_repaint_deadline(ui);
            return;
        }
        if (deadline)
            glfwWaitEventsTimeout(std::chrono::duration<double>(*deadline - now).count());
        else
            glfwWaitEvents();
        if (state.input_seen) return;
    }
}

void render(GLFWwindow* window) {
    int width = 0, height = 0;
    glfwGetFramebufferSize(window, &width, &height);
    glViewport(0, 0, width, height);
    ImVec4 clear = ImGui::ColorConvertU32ToFloat4(ui::to_imgui(ui::palette::window_background));
    glClearColor(clear.x, clear.y, clear.z, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
}

bool asks_for_screenshot(const std::vector<WindowCommand>& commands) {
    return std::find(commands.begin(), commands.end(), WindowCommand::Screenshot) != commands.end();
}

void apply_window_commands(GLFWwindow* window, const UiContext& ui,
                           const std::vector<WindowCommand>& commands) {
    for (WindowCommand command : commands) {
        switch (command) {
            case WindowCommand::Show:
                glfwShowWindow(window);
                state_of(window).damaged = true;
                break;
            case WindowCommand::Hide:
                glfwHideWindow(window);
                break;
            case WindowCommand::Restore:
                glfwRestoreWindow(window);
                state_of(window).damaged = true;
                break;
            case WindowCommand::Focus:
                glfwFocusWindow(window);
                break;
            case WindowCommand::Screenshot:
                deliver_screenshot(ui, read_back_buffer(window));
                break;
        }
    }
}

}  // namespace

WindowOptions launcher_window_options(const CommandLine& cl) {
    WindowOptions options;
    options.title = std::string(kAppName) + " \xC2\xB7 " + build::PLATFORM_NAME + " edition";
    options.visible = !has_flag(cl, "--tray");
    options.icon = decode_image(assets::window_icon());
    return options;
}

std::optional<std::string> run_window(const WindowOptions& options,
                                      const std::function<LauncherApp(UiContext)>& create) {
    if (!glfwInit()) return glfw_error();
    GLFWwindow* window = create_window(options);
    if (!window) {
        std::string error = glfw_error();
        glfwTerminate();
        return error;
    }
    WindowState state;
    state.input.modifiers = glfw_modifier_keys();
    state.canvas = ImVec2(static_cast<float>(options.width), static_cast<float>(options.height));
    measure_pointer_units(window, state);
    glfwSetWindowUserPointer(window, &state);
    set_icon(window, options.icon);
    glfwMakeContextCurrent(window);
    glfwSwapInterval(1);

    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    // The back end's own callbacks stay out: every input goes through the queue.
    install_input_callbacks(window);
    ImGui_ImplGlfw_InitForOpenGL(window, false);
    int major = glfwGetWindowAttrib(window, GLFW_CONTEXT_VERSION_MAJOR);
    int minor = glfwGetWindowAttrib(window, GLFW_CONTEXT_VERSION_MINOR);
    ImGui_ImplOpenGL3_Init(major > 3 || (major == 3 && minor >= 3) ? "#version 330 core"
                                                                   : "#version 130");
    ui::install_theme();
    create_renderer_objects();
    float scale = text_scale_for(pixels_per_point(window, state.canvas).value_or(ImVec2(1, 1)));
    if (!rasterise_fonts(window, state, scale)) return std::string("the fonts could not be built");
    ui::RendererHooks hooks;
    hooks.premultiplied_blend = [](const ImDrawList*, const ImDrawCmd*) {
        glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    };
    ui::set_renderer_hooks(hooks);

    UiToolkit toolkit;
    toolkit.wake = [] { glfwPostEmptyEvent(); };
    toolkit.upload_texture = [&state](const Image& picture, std::string_view) {
        ++state.textures;
        return upload_rgba(picture);
    };
    toolkit.now = [] { return Clock::now(); };
    UiContext ui = make_ui_context(std::move(toolkit));
    LauncherApp app = create(ui);

    // The frame on screen and the one just built; swapped after each render.
    FrameRecord shown, next;
    for (;;) {
        wait_for_frame(window, ui);
        TimePoint now = Clock::now();
        bool close_requested = glfwWindowShouldClose(window);
        glfwSetWindowShouldClose(window, GLFW_FALSE);

        bool draw = frame_begin(app, now, close_requested);
        // A hidden window's frame ends with the decisions: the toolkit's frame would only ask
        // the window system for the pointer, the focus and the size, and draw nothing.
        if (draw) {
            ImGui_ImplOpenGL3_NewFrame();
            ImGui_ImplGlfw_NewFrame();
            // After the back end's frame start, whose display size and polled mouse state these
            // replace.
            fit_view(window, state, io);
            feed_input(state.input, io);
            ImGui::NewFrame();
            ui::draw_main_screen(app, now);
            ImGui::Render();
            record_frame(*ImGui::GetDrawData(), state.textures, next);
        } else {
            state.input.pending.clear();
            shown.recorded = false;
        }
        std::vector<WindowCommand> commands = take_window_commands(ui);
        // A frame that paints what is on screen is neither rendered nor swapped again, unless a
        // screenshot needs it in the back buffer or the window lost its picture.
        bool paint =
            draw && (asks_for_screenshot(commands) || state.damaged || !same_picture(shown, next));
        if (paint) {
            render(window);
            state.damaged = false;
        }
        // After rendering, so a screenshot sees this frame's picture.
        apply_window_commands(window, ui, commands);
        if (paint) {
            glfwSwapBuffers(window);
            std::swap(shown, next);
        }
        if (draw) frame_end(app, now);
    }
}

}  // namespace zumbra
