// The baseline for bench/ui: an empty window of the launcher's size and kind (GLFW, OpenGL 3.3
// core else 3.0, fixed size) that clears and swaps once a second and does nothing else. Runs
// until it is killed or closed.
#include <GLFW/glfw3.h>

#include <cstdio>

int main() {
    if (!glfwInit()) {
        std::fprintf(stderr, "zumbra-empty-window: the window system could not be initialised\n");
        return 1;
    }
    glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    GLFWwindow* window = glfwCreateWindow(1100, 640, "Empty window", nullptr, nullptr);
    if (!window) {
        glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
        glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_ANY_PROFILE);
        glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_FALSE);
        window = glfwCreateWindow(1100, 640, "Empty window", nullptr, nullptr);
    }
    if (!window) {
        std::fprintf(stderr, "zumbra-empty-window: no OpenGL window\n");
        glfwTerminate();
        return 1;
    }
    glfwMakeContextCurrent(window);
    glfwSwapInterval(1);
    double next = 0;
    while (!glfwWindowShouldClose(window)) {
        double now = glfwGetTime();
        if (now >= next) {
            int width = 0, height = 0;
            glfwGetFramebufferSize(window, &width, &height);
            glViewport(0, 0, width, height);
            glClearColor(11 / 255.0f, 11 / 255.0f, 13 / 255.0f, 1.0f);
            glClear(GL_COLOR_BUFFER_BIT);
            glfwSwapBuffers(window);
            next = now + 1.0;
        }
        glfwWaitEventsTimeout(next - glfwGetTime() > 0 ? next - glfwGetTime() : 0);
    }
    glfwTerminate();
    return 0;
}
