#pragma once
// An ImGui context with its default font, in a frame of a 1280 x 720
// screen, for the benchmarks whose peer adds to a draw list: made by the
// constructor, ended and destroyed by the destructor.

#include <imgui.h>

namespace kelvaron::bench {

class ImGuiFrame {
public:
	ImGuiFrame()
	{
		ImGui::CreateContext();
		ImGuiIO& io = ImGui::GetIO();
		// No settings file is written where the benchmark runs.
		io.IniFilename = nullptr;
		io.Fonts->AddFontDefault();
		unsigned char* pixels = nullptr;
		int w = 0, h = 0;
		io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
		io.DisplaySize = ImVec2(1280, 720);
		io.DeltaTime = 1.0f / 60.0f;
		ImGui::NewFrame();
	}
	~ImGuiFrame()
	{
		ImGui::EndFrame();
		ImGui::DestroyContext();
	}

	ImGuiFrame(const ImGuiFrame&) = delete;
	ImGuiFrame& operator=(const ImGuiFrame&) = delete;
};

}  // namespace kelvaron::bench
