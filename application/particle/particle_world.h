#pragma once
// A world's particle effects as the game thread sees them: effects are ids,
// started, moved, linked, stopped and destroyed here, and simulated and drawn
// by the render-side particle world, to which every request travels as a
// package. Once a frame the world collects what the systems asked of it and
// answers through the replies.

#include "application/particle/collision.h"
#include "application/particle/particle_events.h"
#include "application/particle/particle_world_packages.h"
#include "engine/event/event_stream.h"
#include "engine/renderer/render_object.h"
#include "engine/scene/scene_graph.h"
#include "foundation/collection/ended_ids.h"
#include "foundation/collection/id_string.h"
#include "foundation/math/matrix4x4.h"
#include "foundation/math/vector4i.h"

namespace kelvaron {

class JobManager;
class ResourceManager;
class MeshObject;
class SceneGraph;
class UnitResource;
class WorldRenderInterface;
struct ParticleSystemResource;

// What the game side hands the world for a grid sample record: a copy of the
// grid's layout, taken while the grid was known to be alive, and the grid's
// address, which names it in the reply and is never read through.
struct ParticleGridSampleRequest {
	static constexpr unsigned type = 0x1C0A7E03u;
	const CollisionGrid* grid;
	float min_x;
	float min_y;
	float cell_size;
	unsigned cells;
	float z;
};

class ParticleWorld : public RenderStateObject {
public:
	using OrphanedPolicy = particle_world_packages::OrphanedPolicy;
	static constexpr OrphanedPolicy DESTROY_ORPHAN = particle_world_packages::DESTROY_ORPHAN;
	static constexpr OrphanedPolicy STOP_SPAWNING_ORPHAN = particle_world_packages::STOP_SPAWNING_ORPHAN;
	static constexpr OrphanedPolicy UNLINK_ORPHAN = particle_world_packages::UNLINK_ORPHAN;

	static ParticleWorld* make(Allocator& a, ResourceManager& rm, JobManager& jm, WorldRenderInterface& wri);
	static void destroy(Allocator& a, ParticleWorld* pw);

	virtual ~ParticleWorld() {}

	// The "particles" resource `name` must be loaded, and a "material"
	// resource of the same name; ids count from 1.
	virtual unsigned create(IdString64 name, const Matrix4x4& tm) = 0;
	virtual void reload(IdString64 name, const ParticleSystemResource* old_resource,
	                    const ParticleSystemResource* new_resource) = 0;
	// Ids that are not playing are sent on all the same, and ignored there.
	virtual void destroy(unsigned id) = 0;
	virtual void stop_spawning(unsigned id) = 0;
	// Still true after destroy, until the render side has reported the effect gone.
	virtual bool is_playing(unsigned id) const = 0;
	// Whether create handed the id out, and whether destroy was called with
	// it since: an effect that played out by itself still counts as handed
	// out (nothing outside sees that moment).
	virtual EndedIds::State id_state(unsigned id) const = 0;
	virtual void move(unsigned id, const Matrix4x4& tm) = 0;
	virtual void link(unsigned id, SceneGraphHandle node, const Matrix4x4& local, OrphanedPolicy policy) = 0;
	virtual void remove_scene_graph(const SceneGraph& graph) = 0;
	// A unit resource was reloaded and its old data is about to go: the mesh
	// visualizers that drew its meshes draw the new resource's meshes of the
	// same names (nothing where it has none).
	virtual void reload_unit(const UnitResource& old_resource) = 0;
	// The meshes go (their unit resource is about to be freed): the effects
	// that draw them draw nothing in their place from now on.
	virtual void forget_meshes(const MeshObject* const* meshes, unsigned n) = 0;
	// The first resource that create would need and cannot have (the effect,
	// its material, a mesh visualizer's unit or material): true with its type
	// and name; false when every one can be had.
	virtual bool missing_resource(IdString64 name, IdString64& type, IdString64& missing) const = 0;
	// 0xFFFFFFFF when the effect has no such variable.
	virtual unsigned find_variable(IdString64 name, IdString32 variable) const = 0;
	// The variables of a playing effect, which set_variable's index stays
	// below; 0xFFFFFFFF for an effect that is not playing.
	virtual unsigned num_variables(unsigned id) const = 0;
	virtual void set_variable(unsigned id, unsigned index, const Vector3& value) = 0;
	// Replaces `events` with the records the systems raised since the last
	// call, their grid samples as ParticleGridSampleRequest records.
	virtual void get_events(EventStream& events) = 0;
	virtual void advance_time(unsigned id, float t) = 0;
	virtual void collision_reply(const ExternalQueryCollisionEvent& e, const QueryResult& qr) = 0;
	// `values` holds e.n vectors.
	virtual void vector_field_reply(const ExternalQueryVectorFieldEvent& e, const Vector4I* values) = 0;
	// The heights of a sampled grid, request.cells squared of them.
	virtual void collision_grid_reply(const ParticleGridSampleRequest& request, const float* heights) = 0;
	virtual unsigned num_particles() const = 0;
	virtual unsigned num_particles(unsigned id) const = 0;
	virtual unsigned num_particles(unsigned id, unsigned cloud) const = 0;
};

}  // namespace kelvaron
