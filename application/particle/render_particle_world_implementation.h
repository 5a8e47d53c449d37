#pragma once
// The render-side particle world as the render world drives it: packages are
// gathered into per-frame requests, the frame's update applies them in a
// fixed order, runs every system in one job and rebuilds the culling lists.
// Systems that end leave the playing list at once and are deleted one update
// later, when the game side has had a frame to answer what they asked.

#include "application/particle/billboard_visualizer.h"
#include "application/particle/mesh_visualizer.h"
#include "application/particle/particle_world_packages.h"
#include "application/particle/render_owned.h"
#include "application/particle/render_particle_world.h"
#include "engine/scene/render_light.h"
#include "foundation/collection/array.h"
#include "foundation/collection/hash_functors.h"
#include "foundation/collection/hash_map.h"
#include "foundation/collection/hash_set.h"
#include "foundation/collection/vector.h"
#include "foundation/memory/trace_allocator.h"
#include "foundation/thread/job.h"

#include <atomic>
#include <cstdint>

namespace kelvaron {

class JobManager;
struct CollisionCache;
struct ParticleSystemResource;

namespace particle_world_internal {

class ParticleWorldImplementation;

class RenderParticleWorldImplementation final : public RenderParticleWorld {
public:
	using OrphanedPolicy = particle_world_packages::OrphanedPolicy;

	explicit RenderParticleWorldImplementation(ParticleWorldImplementation& world);
	~RenderParticleWorldImplementation() override;

	void dealloc_resources(RenderResourceContext* rrc) override;
	void set_render_world(RenderWorld& rw) override;
	void update(float dt, RenderResourceContext* rrc) override;
	void debug_draw(LineObject& lines) override;
	void update(unsigned type, const RenderStatePackageHeader* p, RenderResourceContext* rrc) override;
	void destroyed_scene_graph(RenderSceneGraph* g) override;
	void move(unsigned id, const Matrix4x4& tm) override;
	ParticleCullingObjects culling_objects() const override;
	ParticleCullingObjects shadow_culling_objects() const override;
	ParticleSystem* const* lookup_particle_system() const override { return _playing.begin(); }
	ParticleCullingObjects light_culling_objects() const override;
	const RenderLight* lookup_light() const override { return _lights.begin(); }
	RenderSceneGraph::Handle* get_package_scene_handle(unsigned type, RenderStatePackageHeader* header) override;

	unsigned num_playing() const { return _playing.size(); }
	unsigned num_destroying() const { return _destroying.size(); }
	unsigned num_links() const { return _links.size(); }
	// The last playing system of the id, or null.
	ParticleSystem* find(unsigned id) const;
	const RenderMeshDatabase& mesh_database() const { return _mesh_database; }
	const RenderMaterialIndex* material_index(unsigned id) const;

	// Streams: 0 the systems, 1 dt, 2 their culling records; with 3 their
	// PlayingStates, 4 the counts table being built, 5 its system count and
	// 6 the FrameTotals, the kernel also writes the counts and adds up the
	// totals; without them, the flag bits go into the records' ids. With 7
	// too, the frame's FrameMoves, made before each update (null: none).
	static void update_kernel(KernelWorkload wl);
	using Moves = HashMap<unsigned, Matrix4x4>;
	struct FrameMoves {
		const Moves* moves;
		// A bit for each id moved, at the id modulo its bits: each of the
		// job's threads reads the filter for every system and the moves only
		// for the systems it names, so that they share a few cache lines and
		// not every line of the moves.
		const uint64_t* filter;
	};

	// What the frame reads of a playing system beside the system itself,
	// kept beside _playing so that the job and the serial walks read
	// contiguous memory and not every system through its pointer.
	struct PlayingState {
		unsigned num_clouds;
		// Its first cloud's place among the counts table's cloud counts.
		unsigned cloud_offset;
		// Whether it casts shadows or has lights: set once, as neither
		// changes while a system lives.
		uint8_t bits;
	};
	// What the frame's job adds up over every system, a sum a chunk: most
	// frames then need no serial walk over the systems at all.
	struct FrameTotals {
		// Systems done() after their update.
		std::atomic<unsigned> ended{0};
		std::atomic<unsigned> particles{0};
	};

private:
	struct Link {
		unsigned id;
		RenderSceneGraph::Handle handle;
		Matrix4x4 local;
		OrphanedPolicy orphaned_policy;
		// Its graph went while the effect waited to be made again after a
		// reload: the graph is never read again, and the policy falls on the
		// system made again.
		bool orphaned;
	};
	struct SetVariable {
		unsigned index;
		Vector3 value;
		unsigned next;
	};

	void create(const ParticleSystemResource& resource, const Matrix4x4& tm, unsigned id, IdString64 name,
	            RenderResourceContext* rrc);
	void reload(IdString64 name, const ParticleSystemResource* old_resource, RenderResourceContext* rrc);
	void do_destroy(ParticleSystem* s);
	void link(unsigned id, const RenderSceneGraph::Handle& handle, const Matrix4x4& local, OrphanedPolicy policy);
	void set_variable(unsigned id, unsigned index, const Vector3& value);
	void clone_materials(const particle_world_packages::CloneMaterialsPackage* p);
	void set_mesh_database(const particle_world_packages::SetMeshDatabasePackage* p);
	void set_collision_grid(const particle_world_packages::CollisionGridPackage* p);
	void update_links();
	void remove_playing(unsigned i);
	// The counts of every playing system, which the frame's job has written
	// into _next_counts, become the table the game side reads.
	void publish_counts();
	// The render world's object of a handle; null without a render world.
	void* lookup(unsigned handle) const;

	TraceAllocator _allocator;
	Array<ParticleSystem*> _playing;
	Array<PlayingState> _states;
	// A system may be done() though the last job counted none: something
	// other than the job ended one since, or one began so.
	bool _check_ended;
	// The cloud offsets in _states hold for the systems playing.
	bool _cloud_offsets_valid;
	unsigned _num_clouds;
	// Playing systems whose state has flag bits.
	unsigned _num_flagged;
	FrameTotals _totals;
	Array<culling::Object> _culling_objects;
	Array<culling::Object> _shadow_culling_objects;
	Array<culling::Object> _light_culling_objects;
	Vector<RenderLight> _lights;
	Array<ParticleSystem*> _destroying;
	HashSet<unsigned> _to_destroy;
	HashSet<unsigned> _to_stop_spawning;
	// Read by the frame's job while it runs, as are the filter of their ids
	// and the FrameMoves naming both.
	Moves _to_move;
	Array<uint64_t> _move_filter;
	FrameMoves _frame_moves;
	HashSet<unsigned> _to_respawn;
	JobManager& _job_manager;
	Job _job;
	Array<Link> _links;
	HashSet<const RenderSceneGraph*, pointer_hash> _destroyed_scene_graphs;
	Array<SetVariable> _set_variables;
	HashMap<unsigned, unsigned> _to_set_variables;
	RenderWorld* _render_world;
	RenderOwned* _render_owned;
	// Built while the game side may read the other one; from the same allocator.
	Array<char> _next_counts;
	HashMap<unsigned, RenderMaterialIndex*> _render_material_indices;
	RenderMeshDatabase _mesh_database;
	CollisionCache* _collision_cache;
};

}  // namespace particle_world_internal

}  // namespace kelvaron
