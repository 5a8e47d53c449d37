#pragma once
// The sample scene's data: a shader library (its programs the GLSL compiled to
// SPIR-V by the build) with its group, the cube's and the floor's materials,
// a cube's geometry, units that place the cube, a floor, a camera and a
// shadow-casting spot light, the lights' proxy meshes, a shading environment,
// and a render configuration (deferred shading of the light, with shadows)
// with a layer configuration, a resource set and a viewport, as the source
// files of a game's package.

#include "tools/datagen/game_data.h"
#include "tools/datagen/material_records.h"
#include "tools/datagen/mesh_records.h"
#include "tools/datagen/shader_library_writer.h"
#include "tools/datagen/shading_environment_writer.h"
#include "tools/datagen/unit_resource_writer.h"

#include <array>
#include <string>
#include <vector>

namespace datagen {

// The names the scene's data uses. The meshes draw with SCENE_SURFACE_SHADER;
// SCENE_SHADER is its forward-lit variant.
inline constexpr const char* SCENE_SHADER = "scene_mesh";
inline constexpr const char* SCENE_SURFACE_SHADER = "scene_surface";
inline constexpr const char* SCENE_BACKGROUND_SHADER = "scene_background";
inline constexpr const char* SCENE_MATERIAL = "scene_mesh";
inline constexpr const char* SCENE_LIBRARY = "scene";
// The world's debug lines (shader "line_object"), a library of their own,
// drawn over the lit frame in a layer of their own, under the GUI's: in the
// layer of the surfaces' ambient pass that pass would cover them.
inline constexpr const char* SCENE_LINES_LIBRARY = "scene_lines";
inline constexpr const char* SCENE_LINES_LAYER = "lines";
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
// actor of the cube's size, the floor unit a static box actor and the box's
// mesh "floor" (SCENE_FLOOR_MATERIAL), whose top is on its root node. The
// light unit's light sits on a node SCENE_LIGHT_UNIT_OFFSET from its root,
// looking straight down. The script places the camera unit at the origin,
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
inline constexpr float SCENE_LIGHT_UNIT_OFFSET[3] = {-2.5f, 0.0f, 0.0f};
// Once the cube rests, the boot script pushes it along -x (as a body of its
// own mass hitting it at 6 m/s would) and the floor's friction stops it with
// its centre this far along x: where the simulation leaves it, as the
// sample's log prints it.
inline constexpr float SCENE_DROP_PUSHED_ACROSS = -0.722f;
inline constexpr const char* SCENE_FLOOR_MESH = "floor";
// A pendulum of two boxes (SCENE_PENDULUM_HALF_SIZE), grey like the floor and casting no shadow: the
// upper one on the root node with a static actor, the lower one
// SCENE_PENDULUM_LENGTH below the middle of the upper one's bottom face, on
// the node "bob" with a dynamic actor, and a spherical joint between the two
// actors at that point. The boot script hangs it off the floor's left edge,
// where its shadow misses the floor.
inline constexpr const char* SCENE_PENDULUM_UNIT = "scene_pendulum";
inline constexpr const char* SCENE_PENDULUM_ANCHOR_ACTOR = "anchor";
inline constexpr const char* SCENE_PENDULUM_BOB_ACTOR = "bob";
inline constexpr const char* SCENE_PENDULUM_BOB_NODE = "bob";
inline constexpr const char* SCENE_PENDULUM_JOINT = "rope";
inline constexpr float SCENE_PENDULUM_HALF_SIZE = 0.4f;
inline constexpr float SCENE_PENDULUM_LENGTH = 1.5f;
// Where the boot script places the pendulum's root: this far left of the
// cube, this high above the floor's top.
inline constexpr float SCENE_PENDULUM_OFFSET = -5.5f;
inline constexpr float SCENE_PENDULUM_HEIGHT = 5.5f;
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
// The floor's material: a plain grey (the texture SCENE_FLOOR_TEXTURE).
inline constexpr const char* SCENE_FLOOR_MATERIAL = "floor_grey";
inline constexpr const char* SCENE_FLOOR_TEXTURE = "scene_floor_grey";
inline constexpr unsigned char SCENE_FLOOR_COLOR[4] = {160, 160, 160, 255};
// The light of the light unit and of the scene unit: a spot that casts
// shadows, of this intensity (white), range (falloff from its position to
// nothing at the range) and cone (full inner and outer angles, radians).
inline constexpr float SCENE_LIGHT_INTENSITY = 1.0f;
inline constexpr float SCENE_LIGHT_RANGE = 12.0f;
inline constexpr float SCENE_SPOT_ANGLES[2] = {2.0f, 2.4f};
// Deferred shading draws spot lights over the mesh SCENE_SPOT_PROXY of the
// unit SCENE_LIGHT_PROXIES, with SCENE_LIGHT_SHADER (whose shadow variant
// reads the light's own map, "shadow_map") or SCENE_ATLAS_LIGHT_SHADER (whose
// shadow variant reads "shadow_atlas").
inline constexpr const char* SCENE_LIGHT_PROXIES = "scene_light_proxies";
inline constexpr const char* SCENE_SPOT_PROXY = "spot";
inline constexpr const char* SCENE_LIGHT_SHADER = "scene_light";
inline constexpr const char* SCENE_ATLAS_LIGHT_SHADER = "scene_atlas_light";
// The light every face gets whatever the lights, so that a face turned away
// from them still stands out from the background.
inline constexpr float SCENE_AMBIENT_COLOR[3] = {0.2f, 0.2f, 0.2f};

// The most frustum lights the mesh shader reads (its "frustum_lights" array).
inline constexpr unsigned SCENE_MAX_LIGHTS = 8;

// Shader "scene_surface" (template of that name): in the layer "gbuffer" it
// writes each surface point's material "diffuse_map" (filtered linearly,
// levels blended, wrapped), world-space normal and position (w 1) into three
// targets with depth test and write; in the layer "opaque" the same point lit
// by the ambient colour, with the depth test; its "shadow_caster" context
// draws depth alone in the layer "lighting". Its constant buffer "object"
// (world_view_proj, world, ambient_color) is read by both programs; vertex
// inputs 0 the position, 1 the normal and 2 the texture coordinate; back
// faces culled. Shader "scene_mesh", drawn in the layer "opaque" with back
// faces culled, is the forward variant: its constant buffer (world_view_proj,
// world, SCENE_MAX_LIGHTS "frustum_lights", "ambient_color",
// "n_frustum_lights") lights the point by the ambient colour plus what every
// frustum light sends it. Shader "scene_background" (a full-screen pass's
// positions, the background colour) is drawn in the layer "background". The
// spot lights' shaders (SCENE_LIGHT_SHADER, SCENE_ATLAS_LIGHT_SHADER, each
// with its ":SHADOW_MAPPING" variant) add a light to the layer "lighting"
// from the three surface targets. Each has the template of its name.
ShaderLibraryRecord scene_shader_library();
// A child of the root at `position`, turned about the x axis by `pitch`
// radians (its z axis leaning towards -y); SCENE_LOOK_DOWN turns its y axis
// straight down.
inline constexpr float SCENE_LOOK_DOWN = -1.5707964f;
SceneNodeRecord child_node(std::array<float, 3> position, const char* name, float pitch = 0.0f);
// A box of the given half sizes around `centre`: four corners per face, each
// with position, the face's normal and a texture coordinate from 0 to 1
// across the face, one batch of twelve triangles (two per face,
// counter-clockwise seen from outside) in the material slot `material`.
MeshGeometryRecord box_geometry(const std::array<float, 3>& half, const std::array<float, 3>& centre,
                                const char* material);
// The cube of the given half size around the origin, in the slot "scene_mesh".
MeshGeometryRecord cube_geometry(float half_size);
struct NamedUnit {
	std::string name;
	UnitResourceDesc unit;
};
// The materials of the resource SCENE_MATERIALS: SCENE_MATERIAL, which shows
// the checker, and SCENE_FLOOR_MATERIAL, which shows `floor_texture`.
std::vector<MaterialRecord> scene_materials(const char* floor_texture = SCENE_FLOOR_TEXTURE);
// The units above, and the pendulum, with their names; each draws its meshes with the material
// resource SCENE_MATERIALS unless spawned with another.
std::vector<NamedUnit> scene_units();
// The shading environment SCENE_SHADING_ENVIRONMENT: one variable,
// "ambient_color" (VECTOR3, SCENE_AMBIENT_COLOR in its "default" setting),
// exposed to every shader under its own name; the environment drives the
// materials of SCENE_MATERIALS.
ShadingEnvironmentRecord scene_shading_environment();
// How the render configuration shadows the spot light: not at all (shadows
// off in the render settings), with a map of its own, or in the atlas.
enum class SceneShadows { NONE, OWN_MAP, ATLAS };
// Layers "background" (cleared, then the resource generator "background"'s
// full-screen pass), "gbuffer" (the surface targets and the depth target,
// cleared), "opaque" (the meshes lit by the ambient colour) and "lighting"
// (the resource generator "lighting": the shadow atlas when asked for, then
// deferred shading of the spot lights), SAMPLE_EFFECT_LAYER (particle
// billboards over the lit scene, depth-tested, farthest first), the lines and GUI_LAYER (GUIs over the scene,
// lower layers of a GUI first) of the layer configuration "scene", a
// resource set naming the back buffer the scene's output with the surface,
// depth and shadow targets, the viewport template "scene", the shader library
// group, the caps section, the default shading environment and the render
// settings (`render_settings` is added to them).
std::string scene_render_config(SceneShadows shadows = SceneShadows::ATLAS, const std::string& render_settings = "");
// The render configuration "<config_name>" and the scene's resources (units,
// shading environment and the checker texture included, the skinned sample
// unit of skinned_sample.h with its skeleton, clips and state machine, and
// the GUI data of gui_data.h, whose library joins the group, the particle
// effect of sample_effect.h, whose library joins it too, and the sound
// SCENE_SOUND), with a package "<config_name>" listing all of them; and the
// units of sample_car.h, which that package leaves to the boot package.
// The sound the boot script plays once: a mono sine of SCENE_SOUND_SECONDS
// at SCENE_SOUND_AMPLITUDE and SCENE_SOUND_FREQUENCY, 48000 Hz, 16 bits.
inline constexpr const char* SCENE_SOUND = "sounds/sample";
inline constexpr float SCENE_SOUND_SECONDS = 1.0f;
inline constexpr float SCENE_SOUND_AMPLITUDE = 0.5f;
inline constexpr float SCENE_SOUND_FREQUENCY = 440.0f;
Bytes scene_sound();

std::vector<SourceFile> scene_files(const std::string& config_name);

}  // namespace datagen
