#pragma once
// The sample scene's data: a shader library (its programs the GLSL compiled to
// SPIR-V by the build) with its group, a material, a cube's geometry, units
// that place the cube, a camera and a light, a shading environment, and a
// render configuration with a layer configuration, a resource set and a
// viewport, as the source files of a game's package.

#include "tools/datagen/game_data.h"
#include "tools/datagen/mesh_records.h"
#include "tools/datagen/shader_library_writer.h"
#include "tools/datagen/shading_environment_writer.h"
#include "tools/datagen/unit_resource_writer.h"

#include <string>
#include <vector>

namespace datagen {

// The names the scene's data uses.
inline constexpr const char* SCENE_SHADER = "scene_mesh";
inline constexpr const char* SCENE_BACKGROUND_SHADER = "scene_background";
inline constexpr const char* SCENE_MATERIAL = "scene_mesh";
inline constexpr const char* SCENE_LIBRARY = "scene";
// The world's debug lines (shader "line_object"), a library of their own.
inline constexpr const char* SCENE_LINES_LIBRARY = "scene_lines";
inline constexpr const char* SCENE_LIBRARY_GROUP = "scene";
inline constexpr const char* SCENE_MATERIALS = "scene";
inline constexpr const char* SCENE_VIEWPORT = "scene";
// The render configuration names it the default shading environment.
inline constexpr const char* SCENE_SHADING_ENVIRONMENT = "scene";
// Units: the cube alone (its mesh "cube" on its root node), a camera alone,
// a light alone, and the whole scene in one unit: the camera on the root node
// looking along +y, the cube SCENE_CUBE_DISTANCE ahead of it, turned about the
// x axis by SCENE_CUBE_PITCH, and the light SCENE_LIGHT_HEIGHT above the cube.
inline constexpr const char* SCENE_CUBE_UNIT = "scene_cube";
inline constexpr const char* SCENE_CAMERA_UNIT = "scene_camera";
inline constexpr const char* SCENE_LIGHT_UNIT = "scene_light";
inline constexpr const char* SCENE_UNIT = "scene";
// The drop that the boot script shows: the cube unit carries a dynamic box
// actor of the cube's size, the floor unit a static box actor (no mesh) whose
// top is on its root node. The script places the camera unit at the origin,
// the floor's top SCENE_DROP_DISTANCE ahead of it at height SCENE_FLOOR_TOP,
// the light SCENE_DROP_LIGHT_HEIGHT above that and the cube
// SCENE_DROP_HEIGHT above where it comes to rest.
inline constexpr const char* SCENE_FLOOR_UNIT = "scene_floor";
inline constexpr const char* SCENE_CUBE_ACTOR = "cube";
inline constexpr const char* SCENE_FLOOR_ACTOR = "floor";
inline constexpr float SCENE_FLOOR_HALF_SIZE[3] = {4.0f, 4.0f, 0.5f};
inline constexpr float SCENE_DROP_DISTANCE = 8.0f;
inline constexpr float SCENE_FLOOR_TOP = -3.0f;
inline constexpr float SCENE_DROP_HEIGHT = 3.0f;
inline constexpr float SCENE_DROP_LIGHT_HEIGHT = 4.0f;
// The physics kit grows boxes by this skin: the actors' boxes are smaller
// by it, so that the kit's boxes are the drawn ones.
inline constexpr float SCENE_PHYSICS_SKIN = 0.025f;
// The physics material of the cube and the floor: the cube lands without a
// bounce and touches the floor once.
inline constexpr const char* SCENE_PHYSICS_MATERIAL = "stone";
// The flow event the cube's actor raises when it starts touching something.
inline constexpr uint32_t SCENE_CUBE_TOUCH_EVENT = 0;
// The names of the objects in the units.
inline constexpr const char* SCENE_CUBE_MESH = "cube";
inline constexpr const char* SCENE_CAMERA = "camera";
inline constexpr const char* SCENE_LIGHT = "light";
inline constexpr float SCENE_CUBE_HALF_SIZE = 1.0f;
inline constexpr float SCENE_CUBE_DISTANCE = 5.0f;
inline constexpr float SCENE_LIGHT_HEIGHT = 3.0f;
// Radians the scene's cube leans its top towards the camera: the camera sees
// the top face, which the light above lights, and the near face, which is
// turned away from the light.
inline constexpr float SCENE_CUBE_PITCH = 0.5f;
// The camera's vertical field of view (radians) and its clip ranges.
inline constexpr float SCENE_CAMERA_FOV = 1.0f;
inline constexpr float SCENE_CAMERA_NEAR = 0.1f;
inline constexpr float SCENE_CAMERA_FAR = 100.0f;
// The colour of the scene's meshes' surface (R, G, B, A bytes), which the
// lights and the ambient colour scale, over the background a full-screen pass
// fills the view with.
inline constexpr unsigned char SCENE_MESH_COLOR[4] = {255, 128, 64, 255};
// The meshes' diffuse map, the texture SCENE_CHECKER_TEXTURE: a checker of
// SCENE_CHECKER_SIZE texels a side in squares of SCENE_CHECKER_SQUARE, of the
// surface colour and a second warm one, over each face of the cube.
inline constexpr const char* SCENE_CHECKER_TEXTURE = "scene_checker";
inline constexpr unsigned SCENE_CHECKER_SIZE = 64;
inline constexpr unsigned SCENE_CHECKER_SQUARE = 16;
inline constexpr unsigned char SCENE_CHECKER_SECOND_COLOR[4] = {255, 232, 96, 255};
inline constexpr unsigned char SCENE_BACKGROUND_COLOR[4] = {32, 64, 159, 255};
// The light every face gets whatever the lights, so that a face turned away
// from them still stands out from the background.
inline constexpr float SCENE_AMBIENT_COLOR[3] = {0.2f, 0.2f, 0.2f};

// The most frustum lights the mesh shader reads (its "frustum_lights" array).
inline constexpr unsigned SCENE_MAX_LIGHTS = 8;

// Shader "scene_mesh", drawn in the layer "opaque" with back faces culled: its
// constant buffer "object" (world_view_proj, world, SCENE_MAX_LIGHTS
// "frustum_lights", "ambient_color", "n_frustum_lights") read by both
// programs, vertex inputs 0 the position, 1 the normal and 2 the texture
// coordinate; each surface point is its material's "diffuse_map" (filtered
// linearly, levels blended, wrapped) lit by the ambient colour plus what every
// frustum light sends it. And shader
// "scene_background" (a full-screen pass's positions, the background colour),
// drawn in the layer "background". Each has the template of its name.
ShaderLibraryRecord scene_shader_library();
// A cube of the given half size around the origin: four corners per face,
// each with position, the face's normal and a texture coordinate from 0 to 1
// across the face, one batch of twelve triangles
// (two per face, counter-clockwise seen from outside) in the material slot
// "scene_mesh".
MeshGeometryRecord cube_geometry(float half_size);
struct NamedUnit {
	std::string name;
	UnitResourceDesc unit;
};
// The units above with their names; each draws its meshes with the material
// resource SCENE_MATERIALS unless spawned with another.
std::vector<NamedUnit> scene_units();
// The shading environment SCENE_SHADING_ENVIRONMENT: one variable,
// "ambient_color" (VECTOR3, SCENE_AMBIENT_COLOR in its "default" setting),
// exposed to every shader under its own name; the environment drives the
// materials of SCENE_MATERIALS.
ShadingEnvironmentRecord scene_shading_environment();
// Layers "background" (cleared, then the resource generator "background"'s
// full-screen pass) and "opaque" (the meshes) of the layer configuration
// "scene", a resource set naming the back buffer the scene's output, the
// viewport template "scene", the shader library group, the caps section and
// the default shading environment.
std::string scene_render_config();
// The render configuration "<config_name>" and the scene's resources (units,
// shading environment and the checker texture included, and the skinned
// sample unit of skinned_sample.h with its skeleton, clips and state machine),
// with a package "<config_name>" listing all of them.
std::vector<SourceFile> scene_files(const std::string& config_name);

}  // namespace datagen
