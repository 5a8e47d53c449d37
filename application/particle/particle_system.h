#pragma once
// One playing instance of a particle effect, on the render side: its clouds,
// age, random generator and variables. Each update simulates every cloud and
// then turns what the simulators asked for into emissions, or into records of
// the world's external event stream for the game side to answer.

#include "application/particle/billboard_visualizer.h"
#include "application/particle/cloud.h"
#include "application/particle/mesh_visualizer.h"
#include "engine/event/event_stream.h"
#include "foundation/collection/array.h"
#include "foundation/collection/id_string.h"
#include "foundation/math/random.h"
#include "foundation/math/vector4i.h"
#include "foundation/thread/critical_section.h"

namespace kelvaron {

class LightVisualizer;
class LineObject;
class RenderLight;
struct CollisionCache;
struct CollisionGrid;
struct QueryResult;

class ParticleSystem {
public:
	// The render object type of particle systems, given when types are registered.
	static uint32_t TYPE;

	// The effect's resource must have passed the loader's check; its version
	// is asserted here. The render resource context, the effect's material
	// index (or null), the render world and the mesh database serve the
	// visualizers; a system made without a render world or a context is never
	// drawn, and its billboards allocate nothing.
	ParticleSystem(Allocator& a, const ParticleSystemResource& resource, const Matrix4x4& tm, unsigned id,
	               RenderResourceContext* rrc, RenderMaterialIndex* material_index, RenderWorld* render_world,
	               EventStream& external_events, CriticalSection& external_events_cs,
	               const RenderMeshDatabase& mesh_database, const CollisionCache& collision_cache, IdString64 name);
	// The billboards' render resources must have been released with dealloc_resources.
	~ParticleSystem();

	void update(float dt);
	// The same with the caller's scratch for the update's internal events,
	// emptied first: a job updating many systems sets one up for all of them.
	void update(float dt, Array<char>& events);
	// Jumps ahead by t seconds in steps of 1/30 s, at most 50 of them; the
	// part of t above 10 s only ages the system. t of 0 or less runs nothing.
	void advance_time(float t);
	bool done() const { return !_emitting && _num_particles == 0; }
	void move(const Matrix4x4& tm) { _orientation = tm; }
	void set_variable(unsigned index, const Vector3& value);
	// The index of the variable of that name, 0xFFFFFFFF when there is none.
	static unsigned find_variable(const ParticleSystemResource& resource, IdString32 name);
	// Ignored while the age is still exactly 0.
	void set_collision_plane(unsigned cloud, unsigned particle_index, unsigned particle_id, const QueryResult& qr);
	void set_channel(unsigned cloud, unsigned channel, unsigned n, const Vector4I* values);
	// The grid of `cells` a side at p when one was made there in a cloud's
	// simulator state, else null: an address from a reply names a grid of
	// this system only if this finds it.
	CollisionGrid* collision_grid_at(const void* p, unsigned cells);

	unsigned num_clouds() const { return _clouds.size(); }
	const Array<Cloud*>& clouds() const { return _clouds; }
	unsigned num_particles(unsigned cloud) const { return cloud < _clouds.size() ? _clouds[cloud]->n : 0; }
	unsigned num_particles() const { return _num_particles; }
	Cloud& cloud(unsigned i) { return *_clouds[i]; }

	// Carries out a frame's internal event bytes: emissions, and records for
	// the game side. False after a record that cannot be read: the rest of the
	// frame's events are not read.
	bool handle_events(const Array<char>& events);

	// The sort depth of each billboard visualizer, first to last, for a view
	// whose near plane is {x : x . near_normal = near_d}.
	void billboard_depths(const Vector3& near_normal, float near_d, float far_range, float* out) const;
	// Crosses at the drawn particles, and the box.
	void debug_draw(LineObject& lines);

	// Records the billboard and mesh visualizers' draws: billboards face
	// lod_camera and are drawn through view_camera, from the system's depth
	// down by 1/65536 each. A shadow pass draws only the clouds that cast shadows.
	void render(RenderContext* rc, RenderCamera* lod_camera, RenderCamera* view_camera, RenderDevice& device,
	            RenderResourceSet& rrs, uint64_t sort_key, const shader_helper::ExternalVariableBinder* esc,
	            bool shadow_casting);
	// Appends this frame's particle lights.
	void write_lights(Vector<RenderLight>& lights);
	// Rebuilds every billboard visualizer with the new index, and keeps it.
	void set_render_material_index(RenderResourceContext* rrc, RenderMaterialIndex* material_index);
	// Releases the billboard visualizers' render resources.
	void dealloc_resources(RenderResourceContext* rrc);

	unsigned id() const { return _id; }
	const ParticleSystemResource& resource() const { return _resource; }
	const Matrix4x4& orientation() const { return _orientation; }
	void set_orientation(const Matrix4x4& tm) { _orientation = tm; }
	void aabb(Vector4I& min, Vector4I& max) const
	{
		min = _min;
		max = _max;
	}
	bool casts_shadows() const { return _resource.casts_shadows != 0; }
	bool disable_culling() const { return _resource.disable_culling != 0; }
	bool has_lights() const { return _lights.size() != 0; }
	unsigned num_billboards() const { return _billboards.size(); }
	unsigned num_meshes() const { return _meshes.size(); }
	BillboardVisualizer& billboard(unsigned i) { return *_billboards[i]; }
	LightVisualizer& light(unsigned i) { return *_lights[i]; }
	MeshVisualizer& mesh(unsigned i) { return *_meshes[i]; }
	// The world matrices of the nodes of the graph the system follows, or null.
	void set_bones(const Matrix4x4* bones, unsigned num_bones)
	{
		_bones = bones;
		_num_bones = bones ? num_bones : 0;
	}
	void stop_emitting() { _emitting = false; }
	bool emitting() const { return _emitting; }
	float age() const { return _age; }
	const Random& random() const { return _random; }
	const Array<Vector3>& variables() const { return _variables; }
	IdString64 name() const { return _name; }

	ParticleSystem(const ParticleSystem&) = delete;
	ParticleSystem& operator=(const ParticleSystem&) = delete;

private:
	// The effect's age over its length, in [0, 1].
	float relative_age() const;
	// The depth the first billboard visualizer draws at.
	float first_billboard_depth(const Vector3& near_normal, float near_d, float far_range) const;
	Allocator& _allocator;
	const ParticleSystemResource& _resource;
	Matrix4x4 _orientation;
	Vector3 _velocity;
	unsigned _id;
	Array<Cloud*> _clouds;
	Array<BillboardVisualizer*> _billboards;
	Array<LightVisualizer*> _lights;
	Array<MeshVisualizer*> _meshes;
	float _age;
	Random _random;
	unsigned _num_particles;
	bool _emitting;
	RenderMaterialIndex* _render_material_index;
	EventStream& _external_events;
	CriticalSection& _external_events_cs;
	Array<Vector3> _variables;
	const Matrix4x4* _bones;
	unsigned _num_bones;
	Vector4I _min;
	Vector4I _max;
	const CollisionCache& _collision_cache;
	IdString64 _name;
};

namespace particle_system_globals {
// The seed chain of the systems whose effects use random seeds.
unsigned& seed_chain();
}  // namespace particle_system_globals

namespace particle_global {
bool debug_drawing();
void set_debug_drawing(bool on);
}  // namespace particle_global

}  // namespace kelvaron
