#pragma once
// The data GUIs draw with: a small bitmap font of its own (printable ASCII,
// 5 x 7 pictures) as a "font" resource with its glyph texture, the shader
// library of the GUI shaders (its programs the GLSL of shaders/gui.* and
// vertex_color.frag compiled to SPIR-V by the build) and a "material"
// resource of the materials text and videos draw with.

#include "tools/datagen/font_writer.h"
#include "tools/datagen/game_data.h"
#include "tools/datagen/shader_library_writer.h"

#include <cstdint>
#include <string>
#include <vector>

namespace datagen {

// The layer every GUI shader draws in.
inline constexpr const char* GUI_LAYER = "gui";
inline constexpr const char* GUI_LIBRARY = "gui";
// The layer the debug world draws in; the shaders without a depth test draw
// there too.
inline constexpr const char* DEBUG_WORLD_LAYER = "transparent";
// The material resource and its materials: GUI_FONT_MATERIAL draws the
// font's texture (shader "gui_textured"), GUI_VIDEO_MATERIAL a video frame of
// a luma and a chroma texture (shader "gui_video_yuv2").
inline constexpr const char* GUI_MATERIALS = "gui";
inline constexpr const char* GUI_FONT_MATERIAL = "font";
inline constexpr const char* GUI_VIDEO_MATERIAL = "video_yuv2";
// The font resource and its texture share this name.
inline constexpr const char* GUI_FONT = "gui_font";

// The font: codes GUI_FONT_FIRST to GUI_FONT_LAST, each a picture of
// GUI_FONT_GLYPH_WIDTH x GUI_FONT_GLYPH_HEIGHT texels whose top is the top of
// the row and whose bottom is the base line; the pen moves GUI_FONT_ADVANCE
// after each. Made at GUI_FONT_SIZE: a text of that size draws a texel a pixel.
inline constexpr uint32_t GUI_FONT_FIRST = 32;
inline constexpr uint32_t GUI_FONT_LAST = 126;
inline constexpr uint32_t GUI_FONT_GLYPH_WIDTH = 5;
inline constexpr uint32_t GUI_FONT_GLYPH_HEIGHT = 7;
inline constexpr float GUI_FONT_ADVANCE = 6.0f;
inline constexpr float GUI_FONT_SIZE = 7.0f;
inline constexpr uint32_t GUI_FONT_TEXTURE_WIDTH = 128;
inline constexpr uint32_t GUI_FONT_TEXTURE_HEIGHT = 64;

// Whether texel (x, y) of the picture of `code` is set, x from the left and
// y from the top; false outside the picture and for codes the font lacks.
bool gui_font_texel(uint32_t code, uint32_t x, uint32_t y);
FontRecord gui_font();
// White texels, opaque where a picture is set and clear elsewhere, one level.
Bytes gui_font_texture();

// Shaders, each with the template of its name in the context "default", all
// drawing in `layer` without culling (text and rectangles wind opposite ways)
// and blending by the source's alpha:
// - "gui": vertex colour alone, no depth test (screen GUIs without material);
// - "gui:DEPTH_TEST_ENABLED": the same with the depth test (world GUIs);
// - "gui_textured": vertex colour times "diffuse_map", point-sampled;
// - "gui_video_yuv2": a video frame from "diffuse_map" (luma) and
//   "normal_map" (chroma), filtered, times the vertex colour.
// Each reads the constant buffer "object" ("world_view_proj") and the
// position, colour and texture coordinate of the GUI vertex layout.
ShaderLibraryRecord gui_shader_library(const char* layer = GUI_LAYER);
Bytes gui_materials();
// The library, the materials, the font and its texture as source files of a
// package.
std::vector<SourceFile> gui_files();

}  // namespace datagen
