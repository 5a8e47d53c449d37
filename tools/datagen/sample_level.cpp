#include "tools/datagen/sample_level.h"

#include "tools/datagen/flow_writer.h"
#include "tools/datagen/level_writer.h"
#include "tools/datagen/material_records.h"
#include "tools/datagen/sample_scene.h"
#include "tools/datagen/scene_records.h"
#include "tools/datagen/story_writer.h"

#include <string>

namespace datagen {

namespace sample_level_internal {

constexpr uint32_t VIEWPORT_VISIBLE = 1;
// Story curve parameter of a node's height.
constexpr uint32_t STORY_POSITION_Z = 2;
// Flow node types, and the spawn node's in-events.
constexpr uint32_t FLOW_EXTERNAL_EVENT = 0;
constexpr uint32_t FLOW_SPAWN_UNIT = 2;
constexpr uint16_t SPAWN_NODE = 2;
constexpr uint16_t SPAWN_IN = 0;
constexpr uint16_t UNSPAWN_IN = 1;

// A grey box on the unit's root, seen but casting no shadow: the level stays
// out of the shadow maps of the scene beside it.
UnitResourceDesc grey_box(const std::array<float, 3>& half, const std::array<float, 3>& centre, const char* mesh)
{
	UnitResourceDesc u;
	u.nodes = {scene_node({0, 0, 0}, {0, 0, 0}, LINK_NONE, 0, id32("root"))};
	u.mesh_geometries = {mesh_geometry_record(box_geometry(half, centre, SCENE_FLOOR_MATERIAL))};
	u.mesh_objects = {mesh_object_record(id32(mesh), 0, 1, 0, VIEWPORT_VISIBLE)};
	u.default_material = id64(SCENE_MATERIALS);
	return u;
}

std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// "level_loaded" spawns the box at its place in the level; the clear event
// takes it away.
Bytes level_flow()
{
	FlowImage image;
	FlowRecord f;
	f.nodes.resize(3);
	f.nodes[0] = {FLOW_EXTERNAL_EVENT, {}, FlowPayload().u32(image.u32(0)).out_array({{{SPAWN_NODE, SPAWN_IN}}})};
	f.nodes[1] = {FLOW_EXTERNAL_EVENT, {}, FlowPayload().u32(image.u32(0)).out_array({{{SPAWN_NODE, UNSPAWN_IN}}})};
	FlowPayload spawn;
	spawn.u64(id64(SAMPLE_LEVEL_SPAWNED_UNIT));
	const float* at = SAMPLE_LEVEL_SPAWNED_AT;
	for (float v : {1.f, 0.f, 0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 0.f, 0.f, 1.f, 0.f, at[0], at[1], at[2], 1.f})
		spawn.f32(v);
	spawn.u32(image.unit()).out_array({{}, {}});
	f.nodes[SPAWN_NODE] = {FLOW_SPAWN_UNIT, {}, spawn};
	f.external_events = {{id32("level_loaded"), {0, 0}}, {id32(SAMPLE_LEVEL_CLEAR_EVENT), {1, 0}}};
	f.image = image.bytes;
	return flow_blob(f);
}

}  // namespace sample_level_internal

LevelRecord sample_level()
{
	using namespace sample_level_internal;
	LevelRecord r;
	LevelUnitRecord floor;
	floor.id = 1;
	floor.type = id64(SAMPLE_LEVEL_FLOOR_UNIT);
	LevelUnitRecord post;
	post.id = 2;
	post.type = id64(SAMPLE_LEVEL_POST_UNIT);
	post.pos = {SAMPLE_LEVEL_POST_AT[0], SAMPLE_LEVEL_POST_AT[1], SAMPLE_LEVEL_POST_AT[2]};
	r.units = {floor, post};
	r.flow = level_flow();
	StoryRecord rise;
	rise.end = SAMPLE_LEVEL_STORY_LENGTH;
	rise.curves = {story_node_curve(1, 0, STORY_POSITION_Z, STORY_LINEAR,
	                                {{0.0f, SAMPLE_LEVEL_POST_AT[2]}, {SAMPLE_LEVEL_STORY_LENGTH, SAMPLE_LEVEL_POST_RISEN}})};
	r.stories = level_stories({{id32(SAMPLE_LEVEL_STORY), story_blob(rise)}});
	// Over the slab's top, where the spawned box stands.
	LevelVolumeRecord area;
	area.name = id32(SAMPLE_LEVEL_VOLUME);
	const float* f = SAMPLE_LEVEL_FLOOR_HALF_SIZE;
	area.tm[12] = -f[0];
	area.tm[13] = -f[1];
	area.min = {0, 0, 0};
	area.max = {2 * f[0], 2 * f[1], 1};
	area.points = {{0, 0}, {2 * f[0], 0}, {2 * f[0], 2 * f[1]}, {0, 2 * f[1]}};
	area.cap_triangles = {{0, 1, 2}, {0, 2, 3}};
	r.volumes = {area};
	return r;
}

std::vector<SourceFile> sample_level_files()
{
	using namespace sample_level_internal;
	const float* f = SAMPLE_LEVEL_FLOOR_HALF_SIZE;
	const float p = SAMPLE_LEVEL_POST_HALF_SIZE;
	const float s = SAMPLE_LEVEL_SPAWNED_HALF_SIZE;
	return {
	    {std::string(SAMPLE_LEVEL_FLOOR_UNIT) + ".unit",
	     text(unit_resource(grey_box({f[0], f[1], f[2]}, {0, 0, -f[2]}, "slab")))},
	    {std::string(SAMPLE_LEVEL_POST_UNIT) + ".unit", text(unit_resource(grey_box({p, p, p}, {0, 0, 0}, "post")))},
	    {std::string(SAMPLE_LEVEL_SPAWNED_UNIT) + ".unit", text(unit_resource(grey_box({s, s, s}, {0, 0, 0}, "box")))},
	    {std::string(SAMPLE_LEVEL) + ".level", text(level_blob(sample_level()))},
	    // What every level spawns its (here empty) prototype unit with.
	    {"core/editor_slave/prototype.material", text(material_resource({}))},
	};
}

}  // namespace datagen
