// The window both of bench/ui's baselines open: the launcher's size and kind (GLFW, fixed size,
// OpenGL 3.3 core else 3.0), current on this thread, swapping with the display.
#pragma once

#include <GLFW/glfw3.h>

#include <cstdio>

// The window, or null after saying why on stderr (GLFW is then terminated). `core` tells which
// context it got.
inline GLFWwindow* open_bench_window(const char* program, const char* title, bool* core) {
    if (!glfwInit()) {
        std::fprintf(stderr, "%s: the window system could not be initialised\n", program);
        return nullptr;
    }
    glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    GLFWwindow* window = glfwCreateWindow(1100, 640, title, nullptr, nullptr);
    *core = window != nullptr;
    if (!window) {
        glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
        glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_ANY_PROFILE);
        glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_FALSE);
        window = glfwCreateWindow(1100, 640, title, nullptr, nullptr);
    }
    if (!window) {
        std::fprintf(stderr, "%s: no OpenGL window\n", program);
        glfwTerminate();
        return nullptr;
    }
    glfwMakeContextCurrent(window);
    glfwSwapInterval(1);
    return window;
}
