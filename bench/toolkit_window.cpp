// A second baseline for bench/ui's memory figure: the empty window's GLFW window and OpenGL
// context with the toolkit and its OpenGL back end on top, drawing one line of text in the
// toolkit's default font once a second. With a software renderer the first textured, blended
// draw brings in most of the shader compiler, so this shows what any toolkit screen costs
// before the launcher adds anything of its own. Runs until it is killed or closed.
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>

#include "bench_window.h"

int main() {
    bool core = false;
    GLFWwindow* window = open_bench_window("zumbra-toolkit-window", "Toolkit window", &core);
    if (!window) return 1;
    ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;
    ImGui_ImplGlfw_InitForOpenGL(window, true);
    ImGui_ImplOpenGL3_Init(core ? "#version 330 core" : "#version 130");
    while (!glfwWindowShouldClose(window)) {
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplGlfw_NewFrame();
        ImGui::NewFrame();
        ImGui::GetBackgroundDrawList()->AddText(ImVec2(32, 32), IM_COL32_WHITE, "Toolkit window");
        ImGui::Render();
        int width = 0, height = 0;
        glfwGetFramebufferSize(window, &width, &height);
        glViewport(0, 0, width, height);
        glClearColor(11 / 255.0f, 11 / 255.0f, 13 / 255.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        glfwSwapBuffers(window);
        glfwWaitEventsTimeout(1.0);
    }
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext();
    glfwTerminate();
    return 0;
}
