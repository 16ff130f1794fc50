// The baseline for bench/ui: an empty window of the launcher's size and kind (GLFW, OpenGL 3.3
// core else 3.0, fixed size) that clears and swaps once a second and does nothing else. Runs
// until it is killed or closed.
#include "bench_window.h"

int main() {
    bool core = false;
    GLFWwindow* window = open_bench_window("zumbra-empty-window", "Empty window", &core);
    if (!window) return 1;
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
