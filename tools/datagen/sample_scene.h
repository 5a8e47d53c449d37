#pragma once
// The sample scene's data: a shader library (its programs the GLSL compiled to
// SPIR-V by the build) with its group, a material, a cube's geometry, and a
// render configuration with a layer configuration, a resource set and a
// viewport, as the source files of a game's package.

#include "tools/datagen/game_data.h"
#include "tools/datagen/mesh_records.h"
#include "tools/datagen/shader_library_writer.h"

#include <string>
#include <vector>

namespace datagen {

// The names the scene's data uses.
inline constexpr const char* SCENE_SHADER = "scene_mesh";
inline constexpr const char* SCENE_MATERIAL = "scene_mesh";
inline constexpr const char* SCENE_LIBRARY = "scene";
inline constexpr const char* SCENE_LIBRARY_GROUP = "scene";
inline constexpr const char* SCENE_MATERIALS = "scene";
inline constexpr const char* SCENE_VIEWPORT = "scene";
// The colour the scene's meshes are drawn in (R, G, B, A bytes), over the
// black the view is cleared to.
inline constexpr unsigned char SCENE_MESH_COLOR[4] = {255, 128, 64, 255};

// Shader "scene_mesh" (constant buffer "object": world_view_proj), drawn in
// the layer "opaque", and the template of that name.
ShaderLibraryRecord scene_shader_library();
// A cube of the given half size around the origin: positions only, one batch
// of twelve triangles in the material slot "scene_mesh".
MeshGeometryRecord cube_geometry(float half_size);
// Layers "opaque" (cleared, then the meshes) of the layer configuration
// "scene", a resource set naming the back buffer the scene's output, the
// viewport template "scene", the shader library group, the caps section.
std::string scene_render_config();
// The render configuration "<config_name>" and the scene's resources, with
// a package "<config_name>" listing all of them.
std::vector<SourceFile> scene_files(const std::string& config_name);

}  // namespace datagen
