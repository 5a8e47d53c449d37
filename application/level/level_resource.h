#pragma once
// The compiled "level": one blob read in place, of a 160-byte header and the
// sections it locates (unit placements, lights, triggers, effects, script data,
// the level's flow graph with its starting image, splines, volumes, object
// sets, nested level references and embedded resources of other kinds). The
// loader checks every section against the blob before anything reads it and
// builds the two kinds of embedded unit resources.

#include "foundation/collection/id_string.h"
#include "foundation/math/matrix4x4.h"
#include "foundation/math/quaternion.h"
#include "foundation/math/vector3.h"

#include <cstddef>
#include <cstdint>

namespace kelvaron {

class Allocator;
class DynamicData;
class InputArchive;
class RenderResourceContext;
class ResourceManager;
class UnitResource;
struct FlowResource;
struct UnitNodeTransformOverride;

namespace navigation {
class Mesh;
struct MeshResource;
}  // namespace navigation

struct LevelResource {
	uint32_t version;
	uint32_t num_units;
	// The last this many unit records.
	uint32_t num_background_units;
	uint32_t script_data_offset;
	uint32_t light_data_offset;
	uint32_t prototype_unit_resource_offset;
	// 0: none embedded.
	uint32_t prototype_unit_resource_size;
	// 0: the level has no flow graph.
	uint32_t flow_resource_offset;
	uint32_t flow_dynamic_data_offset;
	uint32_t num_triggers;
	uint32_t triggers_offset;
	uint32_t num_level_unit_nodes;
	uint32_t level_unit_nodes_offset;
	// 0: none.
	uint32_t navmesh_offset;
	uint32_t level_settings_offset;
	uint32_t num_particle_effects;
	uint32_t particle_effects_offset;
	uint32_t num_splines;
	uint32_t spline_offset;
	uint32_t num_volumes;
	uint32_t volume_offset;
	uint32_t num_volume_unit_resources;
	uint32_t volume_unit_resource_location_offset;
	uint32_t num_object_set_name_offsets;
	uint32_t object_set_name_offset_offset;
	uint32_t object_set_unit_membership_offset;
	uint32_t object_set_particle_effect_membership_offset;
	uint32_t object_set_trigger_membership_offset;
	uint32_t object_set_sound_scape_source_membership_offset;
	uint32_t num_nested_level_references;
	uint32_t nested_level_reference_offset;
	// The embedded sections below: 0 when the level has none.
	uint32_t scatter_resource_offset;
	uint32_t sound_scape_resource_offset;
	uint32_t stories_resource_offset;
	uint32_t entities_resource_offset;
	uint32_t dummy;
	// Filled by the loader; what the file holds here means nothing.
	UnitResource* prototype_unit_resource;
	// Null when there are none.
	UnitResource** volume_unit_resources;
};
static_assert(sizeof(LevelResource) == 160 && offsetof(LevelResource, prototype_unit_resource) == 144 &&
              offsetof(LevelResource, volume_unit_resources) == 152);

// One placed unit, in level space.
struct LevelUnitResource {
	IdString64 id;
	IdString64 type;
	IdString64 material;
	Vector3 pos;
	Quaternion rot;
	Vector3 scale;
	uint32_t num_node_overrides;
	uint32_t node_overrides_offset;
};
static_assert(sizeof(LevelUnitResource) == 72);

struct LevelTrigger {
	float tm[16];
	Vector3 radius;
	// The level trigger node of the level flow that hears this box.
	uint32_t node;
	uint32_t actor_template;
	uint32_t shape_template;
};
static_assert(sizeof(LevelTrigger) == 88);

// A level flow node that wraps the flow of one unit record.
struct LevelUnitNodeData {
	uint32_t unit_index;
	uint32_t node;
	uint32_t has_out_connections;
};
static_assert(sizeof(LevelUnitNodeData) == 12);

struct LevelParticleEffect {
	IdString64 effect;
	Vector3 pos;
	Quaternion rot;
	Vector3 scale;
	// Non-zero: started when the level spawns.
	uint32_t spawn;
	uint32_t padding;
};
static_assert(sizeof(LevelParticleEffect) == 56);

struct LevelNestedLevelReference {
	IdString64 id;
	IdString64 level_resource_id;
	Vector3 pos;
	Quaternion rot;
	Vector3 scale;
};
static_assert(sizeof(LevelNestedLevelReference) == 56);

struct VolumeOffsetSize {
	uint32_t offset;
	uint32_t size;
};

namespace level_resource {

constexpr uint32_t VERSION = 118;

inline const char* blob(const LevelResource& r) { return reinterpret_cast<const char*>(&r); }
template <class T>
const T* at(const LevelResource& r, uint32_t offset)
{
	return reinterpret_cast<const T*>(blob(r) + offset);
}

// Null when the level has no flow graph.
inline const FlowResource* flow(const LevelResource& r)
{
	return r.flow_resource_offset ? at<FlowResource>(r, r.flow_resource_offset) : nullptr;
}
inline const char* flow_dynamic_data(const LevelResource& r) { return blob(r) + r.flow_dynamic_data_offset; }
inline const LevelTrigger* triggers(const LevelResource& r) { return at<LevelTrigger>(r, r.triggers_offset); }
inline const LevelUnitNodeData* level_unit_nodes(const LevelResource& r)
{
	return at<LevelUnitNodeData>(r, r.level_unit_nodes_offset);
}
inline const LevelParticleEffect* particle_effects(const LevelResource& r)
{
	return at<LevelParticleEffect>(r, r.particle_effects_offset);
}
inline const UnitNodeTransformOverride* node_overrides(const LevelResource& r, const LevelUnitResource& u)
{
	return u.num_node_overrides ? at<UnitNodeTransformOverride>(r, u.node_overrides_offset) : nullptr;
}
// The light section: a u32 count, then 56-byte records {unit index, light name, light data}.
inline const char* light_data(const LevelResource& r) { return blob(r) + r.light_data_offset; }

// A record's placement in level space: the rotation's axes at unit length,
// scaled, then the position.
Matrix4x4 placement(const Quaternion& rot, const Vector3& pos, const Vector3& scale);

// Null when unit i has no script data, else its item stream (a count, then the items).
const char* dynamic_data_for_unit(const LevelResource& r, unsigned i);

// Reads one dynamic-data item at p and moves p past it; with `dyn`, stores its
// value there. An item under a key that names no table in `dyn` is read whole
// and stored nowhere.
void unpack_dynamic_data(const char*& p, DynamicData* dyn);

// Whether `mesh` was built on this level's navigation mesh.
bool is_used_by_navigation_mesh(const LevelResource& r, const navigation::Mesh& mesh);

inline unsigned num_nested_levels(const LevelResource& r) { return r.num_nested_level_references; }
// The loaded level that reference i names; null after the resource manager's report.
const LevelResource* nested_level_resource(const LevelResource& r, unsigned i, ResourceManager& rm);
// Calls f with r and every level a level of r nests, at any depth, as it
// makes them: a nested level the resource manager cannot give comes as null
// with its name (a level would stop on it), and one that nests itself is
// left out. r comes first, with the empty name.
using LevelVisitor = void (*)(const LevelResource* level, IdString64 name, void* user);
void for_each_level(const LevelResource& r, ResourceManager& rm, LevelVisitor f, void* user);
// The entities those levels make.
unsigned num_entities(const LevelResource& r, ResourceManager& rm);

// Null when the `size` bytes at `blob` form a level every section of which
// lies inside them, else what is wrong, naming the field. `name` is the
// level's own name: a level that nests itself is refused.
const char* check(const void* blob, size_t size, IdString64 name);

// The resource type "level". A blob of another version is reported as broken
// data; one that fails the check is refused with an error under "Level"; both
// load as an empty level. Every loaded level has a prototype unit resource,
// empty when none is embedded.
void* load(void* obj, const IdString64& name, InputArchive& archive, Allocator& allocator,
           RenderResourceContext* rrc);
void destroy(void* obj, void* p, Allocator& allocator, RenderResourceContext* rrc);
// `obj` is the Application.
void bring_in(void* obj, void* p);
void bring_out(void* obj, void* p);

}  // namespace level_resource

inline unsigned num_units(const LevelResource& r) { return r.num_units; }
inline const LevelUnitResource* units(const LevelResource& r)
{
	return level_resource::at<LevelUnitResource>(r, sizeof(LevelResource));
}
// Null when the level has none.
inline const navigation::MeshResource* navigation_mesh(const LevelResource& r)
{
	return r.navmesh_offset ? level_resource::at<navigation::MeshResource>(r, r.navmesh_offset) : nullptr;
}
// The u32 item count, then the items.
inline const char* level_settings(const LevelResource& r) { return level_resource::blob(r) + r.level_settings_offset; }
const LevelNestedLevelReference& get_nested_level_reference(const LevelResource& r, unsigned nested_level_index);

}  // namespace kelvaron
