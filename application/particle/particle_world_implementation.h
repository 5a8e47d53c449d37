#pragma once
// The game-thread half of a world's particle effects. It never simulates or
// draws: it hands out effect ids, holds the effects' resources, keeps which
// effects follow which scene graph, makes each effect's material copies and
// the mesh data its mesh visualizers draw, and turns every request into a
// package for the render-side world. Once a frame it takes back what the
// render side left in the shared results block.

#include "application/particle/collision.h"
#include "application/particle/particle_events.h"
#include "application/particle/particle_world.h"
#include "application/particle/particle_world_packages.h"
#include "application/particle/render_owned.h"
#include "engine/event/event_stream.h"
#include "engine/renderer/render_object.h"
#include "engine/scene/scene_graph.h"
#include "foundation/collection/array.h"
#include "foundation/collection/hash_functors.h"
#include "foundation/collection/hash_map.h"
#include "foundation/collection/id_string.h"
#include "foundation/collection/sort_map.h"
#include "foundation/math/matrix4x4.h"
#include "foundation/math/vector4i.h"
#include "foundation/memory/trace_allocator.h"

namespace kelvaron {

class JobManager;
class Material;
class MaterialManager;
class MeshObject;
class ResourceManager;
class WorldRenderInterface;
struct ParticleSystemResource;

namespace particle_world_internal {

// An effect's own copies of the materials of the material resource of its name.
using ClonedMaterialManager = SortMap<IdString32, Material*>;

// The mesh of a unit, drawn with copies of a material resource's materials,
// one per batch range; stale once a unit or material resource has come online
// since it was made.
struct MeshDatabaseEntry {
	explicit MeshDatabaseEntry(Allocator& a) : unit_version(0), material_version(0), mo(nullptr), materials(a) {}
	unsigned unit_version;
	unsigned material_version;
	IdString64 unit;
	IdString32 mesh;
	IdString64 material;
	const MeshObject* mo;
	Array<Material*> materials;
};

struct PlayingEffect {
	ClonedMaterialManager* cloned_material_manager = nullptr;
	// The locked resource, null once the lock is released.
	const ParticleSystemResource* resource = nullptr;
	IdString64 name;
	// Of the resource it plays, kept past the lock.
	unsigned num_variables = 0;
	const SceneGraph* scene_graph = nullptr;
	particle_world_packages::OrphanedPolicy orphaned_policy = particle_world_packages::DESTROY_ORPHAN;
	unsigned scene_graph_next_linked_effect_id = NONE;

	static constexpr unsigned NONE = 0xFFFFFFFFu;
};

class ParticleWorldImplementation final : public ParticleWorld {
public:
	ParticleWorldImplementation(ResourceManager& rm, JobManager& jm, WorldRenderInterface& wri);
	~ParticleWorldImplementation() override;

	// A new effect of the "particles" resource `name`, which must be loaded,
	// as must a "material" resource of the same name; the first id is 1.
	unsigned create(IdString64 name, const Matrix4x4& tm) override;
	// The render side takes down every system of `old` and asks for it again.
	void reload(IdString64 name, const ParticleSystemResource* old_resource,
	            const ParticleSystemResource* new_resource) override;
	// The effect stays playing until the render side reports it gone, except
	// in a world that does not render, where nothing would ever report it.
	void destroy(unsigned id) override;
	void stop_spawning(unsigned id) override;
	bool is_playing(unsigned id) const override { return _playing_effects.has(id); }
	EndedIds::State id_state(unsigned id) const override { return _destroyed.state(id, 1, _next_id + 1); }
	void move(unsigned id, const Matrix4x4& tm) override;
	void link(unsigned id, SceneGraphHandle node, const Matrix4x4& local, OrphanedPolicy policy) override;
	void remove_scene_graph(const SceneGraph& graph) override;
	void reload_unit(const UnitResource& old_resource) override;
	void forget_meshes(const MeshObject* const* meshes, unsigned n) override;
	// 0xFFFFFFFF when the loaded resource has no such variable.
	unsigned find_variable(IdString64 name, IdString32 variable) const override;
	bool missing_resource(IdString64 name, IdString64& type, IdString64& missing) const override;
	unsigned num_variables(unsigned id) const override;
	void set_variable(unsigned id, unsigned index, const Vector3& value) override;
	// Moves the records the systems raised to `events`, removes the effects
	// the render side reports gone, then makes again those a reload took down.
	// A grid sample record becomes a request that carries the grid's layout:
	// the grid is read only here, under the queue's lock, which a system
	// takes to void its records before it frees its grids.
	void get_events(EventStream& events) override;
	void advance_time(unsigned id, float t) override;
	void collision_reply(const ExternalQueryCollisionEvent& e, const QueryResult& qr) override;
	// `values` holds e.n vectors.
	void vector_field_reply(const ExternalQueryVectorFieldEvent& e, const Vector4I* values) override;
	void collision_grid_reply(const ParticleGridSampleRequest& request, const float* heights) override;
	// Counts of the last render-side update; 0 for what it did not count.
	unsigned num_particles() const override;
	unsigned num_particles(unsigned id) const override;
	unsigned num_particles(unsigned id, unsigned cloud) const override;

	// For the render-side world, which shares both.
	RenderOwned& render_owned() { return *_render_owned; }
	JobManager& job_manager() { return _job_manager; }
	// The render side owns the results block from now on.
	void hand_over_render_owned() { _render_owned_handed_over = true; }

	unsigned num_playing() const { return _playing_effects.size(); }
	unsigned num_mesh_database_entries() const { return _mesh_database.size(); }
	const MeshDatabaseEntry& mesh_database_entry(unsigned i) const { return *_mesh_database[i]; }
	const ClonedMaterialManager* cloned_materials(unsigned id) const;
	// The id at the head of the graph's list and the one after an id in its list.
	unsigned first_linked_effect(const SceneGraph& graph) const;
	unsigned next_linked_effect(unsigned id) const;

	ParticleWorldImplementation(const ParticleWorldImplementation&) = delete;
	ParticleWorldImplementation& operator=(const ParticleWorldImplementation&) = delete;

private:
	void create(IdString64 name, const Matrix4x4& tm, unsigned id);
	void unlock(PlayingEffect& pe);
	void unlink(PlayingEffect& pe, unsigned id);
	void destroy_playing_effect(PlayingEffect& pe, unsigned id);
	void destroy_playing_effect(unsigned id);
	ClonedMaterialManager* clone_material_manager(unsigned id, const MaterialManager& mm);
	void destroy_cloned_material(ClonedMaterialManager* cmm);
	template <class F>
	bool for_each_mesh_visualizer(const ParticleSystemResource& resource, F&& f) const;
	void prepare_visualizers(const ParticleSystemResource& resource);
	void prepare_mesh_visualizer(IdString64 unit, IdString32 mesh, IdString64 material);
	// Whether prepare_mesh_visualizer finds everything it reads.
	bool mesh_available(IdString64 unit, IdString32 mesh, IdString64 material) const;
	void destroy_mesh_database_entry(MeshDatabaseEntry* e);
	// The stream a package type goes to, or null when nothing would read it.
	RenderPackageStream* stream(particle_world_packages::Type type);
	RenderStatePackageHeader prefix() const;

	TraceAllocator _allocator;
	ResourceManager& _resource_manager;
	JobManager& _job_manager;
	WorldRenderInterface& _world_render_interface;
	unsigned _next_id;
	EndedIds _destroyed;
	RenderOwned* _render_owned;
	bool _render_owned_handed_over;
	HashMap<unsigned, PlayingEffect> _playing_effects;
	HashMap<const SceneGraph*, unsigned, pointer_hash> _scene_graph_first_linked_effect_id;
	Array<MeshDatabaseEntry*> _mesh_database;
};

}  // namespace particle_world_internal

}  // namespace kelvaron
